#pragma once

#include "window/main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>

// Shows the real window with its frames loaded and playback started, but
// keeps the first activation from entering the endless loop: the benchmark
// drives the passes itself. False when the window never reached the screen.
inline bool ShowPlayingWindow(KAV_Deredivaz &Window)
{
    Window.FormActivated = true;
    Window.show();
    const auto Exposed = [&Window] { return Window.windowHandle() && Window.windowHandle()->isExposed(); };
    QElapsedTimer Waited;
    Waited.start();
    while (!Exposed() && Waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!Exposed())
        return false;
    Window.LoadFrameSet();
    Window.StartPlayback();
    return true;
}
