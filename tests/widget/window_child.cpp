// The real window in a process of its own, for the ways the program ends. The
// scenario named on the command line decides what reaches the window and when;
// on exit the process reports the state it ended in.
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace Fixture;

namespace {

KAV_Deredivaz *Window = nullptr;

// Well inside the parent test's wait for this process, so that a window that
// never reaches playback is reported as such rather than as a hang.
constexpr qint64 PlaybackDeadlineMs = 15000;

void Report()
{
    std::printf("filled=%d pumps=%llu command=%d scrub=%d\n", FilledSlots(*Window),
                static_cast<unsigned long long>(Window->PumpCount), Window->State.Command, Window->State.ScrubMode);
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
    // The input must meet a running loop, however slowly a loaded machine or a
    // sanitizer gets there: poll until every frame is loaded and playback has
    // been started. Timers fire in the loop's own pumps from then on.
    QTimer Poll;
    QElapsedTimer Waited;
    Waited.start();
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (FilledSlots(Main) < FrameCount || Main.State.Command != CmdRun) {
            if (Waited.elapsed() > PlaybackDeadlineMs) {
                std::fprintf(stderr, "playback did not start within %lld ms\n", PlaybackDeadlineMs);
                std::exit(4);
            }
            return;
        }
        Poll.stop();
        if (Scenario == QLatin1String("esc"))
            PostKey(QStringLiteral("a\x1b-"));
        else if (Scenario == QLatin1String("dblclick"))
            PostDoubleClick();
        else if (Scenario == QLatin1String("close"))
            Main.close();
    });
    Poll.start(10);
    return Application.exec();
}
