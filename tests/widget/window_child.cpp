// The real window in a process of its own, for the ways the program ends. The
// scenario named on the command line decides what reaches the window and when;
// on exit the process reports the state it ended in.
#include "window_fixture.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace Fixture;

namespace {

KAV_Deredivaz *Window = nullptr;

void Report()
{
    std::printf("filled=%d pumps=%llu command=%d scrub=%d\n", FilledSlots(*Window),
                static_cast<unsigned long long>(Window->PumpCount), Window->State.Command,
                Window->State.ScrubMode);
    std::fflush(stdout);
}

void PostKey(const QString &Text)
{
    Post(*Window, NewText(Text));
}

// Qt's order for a double-click: press, release, double-click, release.
void PostDoubleClick()
{
    const QPointF At = AtClient(300, 200);
    Post(*Window, NewMouse(*Window, QEvent::MouseButtonPress, At, Qt::LeftButton, Qt::LeftButton));
    Post(*Window, NewMouse(*Window, QEvent::MouseButtonRelease, At, Qt::LeftButton));
    Post(*Window, NewMouse(*Window, QEvent::MouseButtonDblClick, At, Qt::LeftButton, Qt::LeftButton));
    Post(*Window, NewMouse(*Window, QEvent::MouseButtonRelease, At, Qt::LeftButton));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication Application(argc, argv);
    const QString Scenario = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    KAV_Deredivaz Main;
    Window = &Main;
    std::atexit(Report);

    if (Scenario.endsWith(QLatin1String("-during-loading"))) {
        // Run the loading by hand so the input is sure to wait for its first pump.
        Main.FormActivated = true;
        Main.show();
        if (Scenario.startsWith(QLatin1String("esc")))
            PostKey(QStringLiteral("\x1b"));
        else
            PostDoubleClick();
        Main.Form_Activate();
        return 3;
    }

    Main.show();
    Main.activateWindow();
    // Timers fire inside the playback loop's pumps, once playback is going.
    QTimer::singleShot(400, [&Main, Scenario] {
        if (Scenario == QLatin1String("esc"))
            PostKey(QStringLiteral("a\x1b-"));
        else if (Scenario == QLatin1String("dblclick"))
            PostDoubleClick();
        else if (Scenario == QLatin1String("close"))
            Main.close();
    });
    return Application.exec();
}
