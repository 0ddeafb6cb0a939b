#pragma once

// What the benchmark programs that run the toolkit share: its start with
// arguments of their own, and the program's window shown and playing.

#include "window/main_window.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

// A QApplication that sees only the benchmark's name: the benchmark's own
// arguments are not the toolkit's. QApplication keeps a reference to the
// count and the strings for its whole life, so they live in static storage.
class BenchApplication : public QApplication
{
public:
    BenchApplication() : QApplication(Count, Arguments) {}

private:
    static inline char Name[] = "kav-bench";
    static inline char *Arguments[] = {Name, nullptr};
    static inline int Count = 1;
};

// Shows the real window with its frames loaded and playback started, but
// keeps the first activation from entering the endless loop: the benchmark
// drives the passes itself. False when the window never reached the screen.
inline bool ShowPlayingWindow(KAV_Deredivaz &Window)
{
    Window.FormActivated = true;
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window, 20000))
        return false;
    Window.LoadFrameSet();
    Window.StartPlayback();
    return true;
}
