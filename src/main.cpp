#include "frames/frame_set.h"
#include "report/failure_report.h"
#include "window/main_window.h"

#include <QApplication>

int main(int, char *[])
{
    InstallFailureReport();
    // Decoding needs nothing of the toolkit, so a thread decodes the frames
    // while it starts; the window joins it before it builds itself.
    FrameDecoding Decoding;
    // The program takes no arguments: the toolkit sees only the program's name.
    static char Name[] = "kav-rezidavez";
    static char *Arguments[] = {Name, nullptr};
    static int Count = 1;
    // Ties the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KAV_APP_ID));
    QApplication Application(Count, Arguments);
    KAV_Deredivaz Window(nullptr, &Decoding);
    Window.show();
    // Without a window manager no activation would ever arrive otherwise.
    Window.activateWindow();
    return Application.exec();
}
