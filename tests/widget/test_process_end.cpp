#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "emulation.h"
#include "run_process.h"

namespace {

// On the offscreen platform, so no display is needed.
ProcessRun Run(const QString &Program, const QStringList &Arguments)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return RunProcess(Program, Arguments, Environment, 20000);
}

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

    const ProcessRun End = Run(QStringLiteral(WINDOW_CHILD), {Scenario});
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

    const ProcessRun End = Run(Broken.fileName(), {});
    QVERIFY2(End.Code > 0, End.Err.constData());
    QVERIFY2(End.Err.contains("frame 5"), End.Err.constData());
    QVERIFY(End.Out.isEmpty());
}

QTEST_GUILESS_MAIN(TestProcessEnd)
#include "test_process_end.moc"
