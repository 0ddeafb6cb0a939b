// The ways the program ends, each judged from outside the process: the real
// window runs in a child (this same program, started in the role "quit"), and
// the program itself is started with a broken frame.
#include "window_fixture.h"

#include "emulation.h"
#include "run_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// ------------------------------------------------------------ the child --

using namespace Fixture;

KAV_Deredivaz *Window = nullptr;

// Well inside the parent's wait for the child, so that a window that never
// reaches playback is reported as such rather than as a hang.
constexpr qint64 PlaybackDeadlineMs = 15000;

// Run by std::exit, which leaves the window standing: the state it ended in.
void Report()
{
    if (!Window)
        return;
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

// The real window, given the request to quit that Scenario names, when it
// names it; on exit it reports the state it ended in. A window that is still
// there when this returns did not end the process.
int QuitChild(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    QApplication Application(argc, argv);
    const QString Scenario = QString::fromLocal8Bit(argv[1]);
    KAV_Deredivaz Main;
    Window = &Main;
    std::atexit(Report);
    const struct Gone {
        ~Gone() { Window = nullptr; }
    } WindowGone;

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

// ----------------------------------------------------------- the parent --

// On the offscreen platform, so no display is needed.
QProcessEnvironment Offscreen()
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return Environment;
}

constexpr int ChildTimeoutMs = 20000;

} // namespace

class TestProcessEnd : public QObject
{
    Q_OBJECT

private slots:
    void quitRequests_data();
    void quitRequests();
    void brokenFrameStopsBeforeAnyWindow();
};

// Each way of asking to quit ends the process with code 0, from inside its
// handler: during playback (the loop started: Command is Run) and during
// loading (playback never started: Command still 0, one pump, two slots).
void TestProcessEnd::quitRequests_data()
{
    QTest::addColumn<QString>("Scenario");
    QTest::addColumn<QByteArray>("Report");

    QTest::newRow("Esc in playback") << "esc" << QByteArray("filled=18 pumps=");
    QTest::newRow("double-click in playback") << "dblclick" << QByteArray("filled=18 pumps=");
    QTest::newRow("window closed in playback") << "close" << QByteArray("filled=18 pumps=");
    QTest::newRow("Esc during loading") << "esc-during-loading" << QByteArray("filled=2 pumps=1 command=0 scrub=0");
    QTest::newRow("double-click during loading")
        << "dblclick-during-loading" << QByteArray("filled=2 pumps=1 command=0 scrub=1");
}

void TestProcessEnd::quitRequests()
{
    KAV_SKIP_UNDER_EMULATION("a child process");
    QFETCH(QString, Scenario);
    QFETCH(QByteArray, Report);

    const ProcessRun End = RunSelf(QStringLiteral("quit"), {Scenario}, ChildTimeoutMs, Offscreen());
    QVERIFY2(End.Code == 0, End.Err.constData());
    QVERIFY2(End.Out.startsWith(Report), End.Out.constData());
    if (!Scenario.endsWith(QLatin1String("-during-loading"))) {
        QVERIFY2(End.Out.contains(" command=1 "), End.Out.constData());
        // The double-click's first press made one click, and only one.
        QVERIFY(End.Out.trimmed().endsWith(Scenario == QLatin1String("dblclick") ? "scrub=1" : "scrub=0"));
    }
}

// A frame that cannot be decoded: the program names it on stderr and ends
// with a failure code before it shows anything.
void TestProcessEnd::brokenFrameStopsBeforeAnyWindow()
{
    KAV_SKIP_UNDER_EMULATION("a child process");
    QFile Program(QStringLiteral(PROGRAM));
    QVERIFY(Program.open(QIODevice::ReadOnly));
    QByteArray Binary = Program.readAll();
    QFile Frame(QStringLiteral(FRAMES_DIR "/frame05.jpg"));
    QVERIFY(Frame.open(QIODevice::ReadOnly));
    const QByteArray Jpeg = Frame.readAll();
    const qsizetype At = Binary.indexOf(Jpeg);
    QVERIFY(At > 0);
    QCOMPARE(Binary.indexOf(Jpeg, At + 1), qsizetype(-1));
    Binary[At + 1] = 0; // the start-of-image marker

    QTemporaryDir Folder;
    QFile Broken(Folder.filePath(QStringLiteral("kav-rezidavez")));
    QVERIFY(Broken.open(QIODevice::WriteOnly));
    Broken.write(Binary);
    Broken.close();
    Broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const ProcessRun End = RunProcess(Broken.fileName(), {}, Offscreen(), ChildTimeoutMs);
    QVERIFY2(End.Code > 0, End.Err.constData());
    QVERIFY2(End.Err.contains("frame 5"), End.Err.constData());
    QVERIFY(End.Out.isEmpty());
}

int main(int argc, char *argv[])
{
    if (const std::optional<int> Code = RunChildRole(argc, argv, {{"quit", QuitChild}}))
        return *Code;
    QCoreApplication Application(argc, argv);
    Application.setAttribute(Qt::AA_Use96Dpi, true);
    TestProcessEnd Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "test_process_end.moc"
