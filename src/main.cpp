#include "frames/frame_set.h"
#include "kav_constants.h"
#include "report/failure_report.h"
#include "window/main_window.h"
#include "window/title_bar.h"

#include <QApplication>

#include <array>

int main(int, char *[])
{
    KeepStandardStreamsOpen();
    InstallFailureReport();
    // Decoding needs no QApplication, so threads decode the frames while it
    // starts; the window joins them before it builds itself.
    FrameDecoding Decoding;
    // The program takes no arguments: QApplication sees only the program's
    // name, which on X also becomes its window's class (WM_CLASS). A copy,
    // since QApplication is handed its arguments as writable strings.
    static auto Name = std::to_array(WindowClass);
    static char *Arguments[] = {Name.data(), nullptr};
    static int Count = 1;
    // Ties the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppId));
    QApplication Application(Count, Arguments);
    LeaveTitleBarToCompositor();
    KAV_Deredivaz Window(nullptr, &Decoding);
    Window.show();
    // Without a window manager no activation would ever arrive otherwise.
    Window.activateWindow();
    return Application.exec();
}
