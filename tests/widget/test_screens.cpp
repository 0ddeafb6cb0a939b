// The window on screens of every shape and scale: which monitor it opens on,
// where on it, and how the frames are drawn when the display scales the
// window. Each case runs the real window in a process of its own (this same
// program, started in the role "place" or "draw"): the offscreen platform reads its
// monitors once, at start, and a scale given to each screen of it is not
// honoured by every Qt release, while QT_SCALE_FACTOR is.
#include "window_fixture.h"

#include "controls/pointer.h"
#include "emulation.h"
#include "run_process.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

// A part of the frame with rods, edges and speckles: 200 x 150 frame pixels.
constexpr QRect ScaledPart(100, 200, 200, 150);
// Spots of the frame (column, row) where the pointer's pace is read at a
// scale: near the top-left corner, the middle and the bottom-right corner.
// The toolkit carries a pointer position through the display's own pixels;
// with the window at the screen's origin, client positions that are
// multiples of 4 land on whole display pixels at every scale tried, so no
// rounding moves the pointer to a neighbouring frame pixel.
constexpr QPoint PointerSpots[] = {{2, 2}, {450, 254}, {898, 598}};

// ------------------------------------------------------------ the child --

QString Rect(const QRect &R)
{
    return QStringLiteral("%1 %2 %3 %4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

void Say(const QString &Line)
{
    std::printf("%s\n", qPrintable(Line));
}

// The window as the program builds it with the pointer at X, Y (its two
// arguments), shown with its frame and given the title-bar care of its first
// activation; the playback never starts. Tells where it went.
int PlaceChild(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    QApplication Application(argc, argv);
    QCursor::setPos(QByteArray(argv[1]).toInt(), QByteArray(argv[2]).toInt());
    KAV_Deredivaz Window;
    Window.FormActivated = true;
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window))
        return 3;
    Window.KeepTitleBarInReach();
    QCoreApplication::processEvents();
    const QScreen *On = Window.screen();
    Say(QStringLiteral("primary ") + QGuiApplication::primaryScreen()->name());
    Say(QStringLiteral("pointer %1 %2").arg(QCursor::pos().x()).arg(QCursor::pos().y()));
    Say(QStringLiteral("screen ") + On->name());
    Say(QStringLiteral("available ") + Rect(On->availableGeometry()));
    Say(QStringLiteral("client ") + Rect(Window.geometry()));
    Say(QStringLiteral("frame ") + Rect(Window.frameGeometry()));
    return 0;
}

// The window at the scale QT_SCALE_FACTOR gives it, showing frame 5: saves
// the drawn part and the same part of the frame into the folder it is given,
// and tells the scale and the pace the pointer sets at each spot.
int DrawChild(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    QApplication Application(argc, argv);
    const QString Folder = QString::fromLocal8Bit(argv[1]);
    KAV_Deredivaz Window;
    Window.FormActivated = true;
    Window.move(0, 0);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window))
        return 3;
    Window.LoadFrameSet();
    Window.ShowPicture(Window.Frames[4]);
    const QImage Drawn = Window.Picture1->grab(ScaledPart.translated(2, 2)).toImage();
    if (!Drawn.save(QDir(Folder).filePath(QStringLiteral("drawn.png")))
        || !Window.Frames[4].toImage().copy(ScaledPart).save(QDir(Folder).filePath(QStringLiteral("frame.png"))))
        return 4;
    Say(QStringLiteral("scale %1").arg(Window.devicePixelRatioF(), 0, 'g', 17));
    Say(QStringLiteral("client ") + Rect(Window.geometry()));
    for (const QPoint &Spot : PointerSpots) {
        QTest::mouseMove(Window.windowHandle(), Spot + QPoint(2, 2));
        Say(QStringLiteral("pace %1 %2 %3").arg(Spot.x()).arg(Spot.y()).arg(Window.State.Delay, 0, 'g', 17));
    }
    return 0;
}

// ----------------------------------------------------------- the parent --

// Monitors as "Name WxH+X+Y", the first one primary, into the offscreen
// platform's configuration, with or without a 2-pixel frame round each
// window. The platform adds its screens in the order of their names, and the
// first one added is the primary: each name is led by its place in the list,
// which MonitorName takes off again.
QByteArray ScreensJson(const QStringList &Monitors, bool FrameMargins)
{
    static const QRegularExpression Form(QStringLiteral("^(\\S+) (\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)$"));
    if (Monitors.size() > 10)
        return {};
    QStringList Screens;
    for (const QString &Monitor : Monitors) {
        const auto Match = Form.match(Monitor);
        if (!Match.hasMatch())
            return {};
        Screens << QStringLiteral(R"({"name": "%1-%2", "width": %3, "height": %4, "x": %5, "y": %6, )"
                                  R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})")
                       .arg(QString::number(Screens.size()), Match.captured(1), Match.captured(2), Match.captured(3),
                            Match.captured(4), Match.captured(5));
    }
    return QStringLiteral(R"({"windowFrameMargins": %1, "screens": [%2]})")
        .arg(FrameMargins ? QStringLiteral("true") : QStringLiteral("false"), Screens.join(u','))
        .toUtf8();
}

// This program again, in Role with Arguments, on the monitors given and with
// the environment added.
ProcessRun RunChild(const QTemporaryDir &Folder, const QStringList &Monitors, bool FrameMargins, const QString &Role,
                    const QStringList &Arguments, const QStringList &Environment = {})
{
    const QString Config = Folder.filePath(QStringLiteral("screens.json"));
    QFile File(Config);
    const QByteArray Json = ScreensJson(Monitors, FrameMargins);
    if (Json.isEmpty() || !File.open(QIODevice::WriteOnly) || File.write(Json) != Json.size()) {
        ProcessRun NotRun;
        NotRun.Err = "cannot write the monitors' configuration";
        return NotRun;
    }
    File.close();
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    Env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + Config);
    for (const QString &Setting : Environment)
        Env.insert(Setting.section(u'=', 0, 0), Setting.section(u'=', 1));
    // Generous: a sanitizer build on a loaded machine starts slowly.
    return RunSelf(Role, Arguments, 120000, Env);
}

// The words after Key on the child's line that starts with it.
QStringList Said(const ProcessRun &Run, const QString &Key)
{
    for (const QString &Line : QString::fromLocal8Bit(Run.Out).split(u'\n'))
        if (Line.startsWith(Key + u' '))
            return Line.mid(Key.size() + 1).split(u' ');
    return {};
}

QString MonitorName(const QString &ScreenName)
{
    return ScreenName.section(u'-', 1);
}

QRect SaidRect(const ProcessRun &Run, const QString &Key)
{
    const QStringList Words = Said(Run, Key);
    if (Words.size() != 4)
        return {};
    return {Words[0].toInt(), Words[1].toInt(), Words[2].toInt(), Words[3].toInt()};
}

// Mean absolute difference per channel between two pictures of one size.
double MeanDifference(const QImage &A, const QImage &B)
{
    double Sum = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb P = A.pixel(x, y), Q = B.pixel(x, y);
            Sum += std::abs(qRed(P) - qRed(Q)) + std::abs(qGreen(P) - qGreen(Q)) + std::abs(qBlue(P) - qBlue(Q));
        }
    return Sum / (3.0 * A.width() * A.height());
}

} // namespace

class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void scaledFrames_data();
    void scaledFrames();
};

void TestScreens::placement_data()
{
    QTest::addColumn<QStringList>("Monitors");
    QTest::addColumn<QPoint>("Pointer");
    QTest::addColumn<QString>("Screen");
    QTest::addColumn<bool>("Centred");
    QTest::addColumn<QPoint>("FrameTopLeft");

    // The platform itself keeps a window's frame below y = 0, so the monitors
    // on which the program must do that lie lower.

    // One monitor: centred where the window and its frame fit.
    QTest::newRow("1280 x 1024: centred")
        << QStringList{"Roomy 1280x1024+0+0"} << QPoint(10, 10) << "Roomy" << true << QPoint();
    // Too short: the frame's top edge on the screen's, centred across as before.
    QTest::newRow("1024 x 600: title bar at the top") << QStringList{"Short 1024x600+1280+100"} << QPoint(1300, 200)
                                                      << "Short" << false << QPoint(1280 + (1024 - 904) / 2, 100);
    // Too small both ways: the frame's top-left corner on the screen's.
    QTest::newRow("800 x 600: frame at the top-left corner")
        << QStringList{"Small 800x600+2304+100"} << QPoint(2400, 200) << "Small" << false << QPoint(2304, 100);
    // The client area fits exactly but its frame does not: the frame comes
    // down to the screen's top edge once the window manager has framed it.
    QTest::newRow("1280 x 602: title bar brought back")
        << QStringList{"JustTall 1280x602+3104+100"} << QPoint(3200, 200) << "JustTall" << false
        << QPoint(3104 + (1280 - 904) / 2 - 2, 100);

    // Several monitors, the first one primary.
    QTest::newRow("the pointer's monitor, though the primary holds it too")
        << QStringList{"Left 1280x1024+0+0", "Right 1920x1080+1280+0"} << QPoint(2000, 500) << "Right" << true
        << QPoint();
    QTest::newRow("a small primary, the pointer on a big monitor")
        << QStringList{"Small 800x600+0+0", "Big 1760x1024+800+0"} << QPoint(1500, 500) << "Big" << true << QPoint();
    // The primary before a roomier monitor that the pointer is not on.
    QTest::newRow("the pointer's monitor too small: the primary")
        << QStringList{"Primary 1280x1024+0+0", "Small 800x600+1280+0", "Largest 2560x1440+2080+0"} << QPoint(1500, 300)
        << "Primary" << true << QPoint();
    // Neither holds it: the roomiest of those that do, not the roomiest of
    // all (Wide is too short) nor the first that fits (Medium).
    QTest::newRow("the pointer's and the primary too small: the roomiest that holds it")
        << QStringList{"Small 800x600+0+0", "Short 1024x600+800+0", "Medium 1024x768+1824+0", "Wide 2560x600+2848+0",
                       "Roomy 1280x1024+5408+0"}
        << QPoint(1000, 300) << "Roomy" << true << QPoint();
    QTest::newRow("the pointer off every monitor: the primary")
        << QStringList{"Primary 1280x1024+0+0", "Other 1920x1080+1280+0"} << QPoint(5000, 5000) << "Primary" << true
        << QPoint();
    // None holds it: the title bar kept in reach on the window's own screen,
    // the primary, not where the pointer is.
    QTest::newRow("no monitor holds it: title bar on the primary")
        << QStringList{"Small 800x600+0+100", "Short 1024x600+800+100"} << QPoint(1000, 300) << "Small" << false
        << QPoint(0, 100);
    // The window's own screen is the one a new window gets: the monitor under
    // its first position, the desktop's top-left corner, before the primary.
    QTest::newRow("no monitor holds it: title bar on the monitor at the top-left")
        << QStringList{"Primary 800x600+1024+100", "TopLeft 1024x600+0+100"} << QPoint(1100, 300) << "TopLeft" << false
        << QPoint(60, 100);
}

void TestScreens::placement()
{
    KAV_SKIP_UNDER_EMULATION("a child process");
    QFETCH(QStringList, Monitors);
    QFETCH(QPoint, Pointer);
    QFETCH(QString, Screen);
    QFETCH(bool, Centred);
    QFETCH(QPoint, FrameTopLeft);
    QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    const ProcessRun Run = RunChild(Folder, Monitors, true, QStringLiteral("place"),
                                    {QString::number(Pointer.x()), QString::number(Pointer.y())});
    QVERIFY2(Run.Ended && Run.Code == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(Run.Code).arg(QString::fromLocal8Bit(Run.Err))));
    // The fixture itself: the first monitor is primary and the pointer is
    // where it was put.
    QCOMPARE(MonitorName(Said(Run, QStringLiteral("primary")).value(0)), Monitors.first().section(u' ', 0, 0));
    QCOMPARE(Said(Run, QStringLiteral("pointer")),
             (QStringList{QString::number(Pointer.x()), QString::number(Pointer.y())}));

    QCOMPARE(MonitorName(Said(Run, QStringLiteral("screen")).value(0)), Screen);
    const QRect Available = SaidRect(Run, QStringLiteral("available"));
    const QRect Client = SaidRect(Run, QStringLiteral("client"));
    const QRect Frame = SaidRect(Run, QStringLiteral("frame"));
    QCOMPARE(Client.size(), QSize(904, 602));
    // The platform draws a 2-pixel frame on every side.
    QCOMPARE(Frame.size(), QSize(908, 606));
    if (Centred) {
        QCOMPARE(Client.center(), Available.center());
        QVERIFY2(Available.contains(Frame),
                 qPrintable(QStringLiteral("frame %1 on %2").arg(Rect(Frame), Rect(Available))));
    } else {
        QCOMPARE(Frame.topLeft(), FrameTopLeft);
    }
    QVERIFY2(
        Available.contains(Frame.topLeft()),
        qPrintable(QStringLiteral("frame at %1,%2 on %3").arg(Frame.left()).arg(Frame.top()).arg(Rect(Available))));
}

void TestScreens::scaledFrames_data()
{
    QTest::addColumn<QString>("Scale");
    QTest::addColumn<bool>("Smooth");

    QTest::newRow("1.25") << "1.25" << true;
    QTest::newRow("1.5") << "1.5" << true;
    QTest::newRow("1.75") << "1.75" << true;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("3") << "3" << false;
}

// At a fractional scale the drawn frame is a smooth resampling of the frame,
// far nearer to a bilinear resize than to a nearest-pixel one; at a whole
// scale every frame pixel becomes an exact square block of itself. At every
// scale the pace comes from the position on the frame: the window system's
// pointer reaches the drawing area in the frame's own pixels.
void TestScreens::scaledFrames()
{
    KAV_SKIP_UNDER_EMULATION("a child process");
    QFETCH(QString, Scale);
    QFETCH(bool, Smooth);
    QTemporaryDir Folder;
    QVERIFY(Folder.isValid());
    const ProcessRun Run = RunChild(Folder, {QStringLiteral("Roomy 4000x3200+0+0")}, false, QStringLiteral("draw"),
                                    {Folder.path()}, {QStringLiteral("QT_SCALE_FACTOR=") + Scale});
    QVERIFY2(Run.Ended && Run.Code == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(Run.Code).arg(QString::fromLocal8Bit(Run.Err))));
    const qreal Factor = Scale.toDouble();
    QCOMPARE(Said(Run, QStringLiteral("scale")).value(0).toDouble(), Factor);
    QCOMPARE(SaidRect(Run, QStringLiteral("client")), QRect(0, 0, 904, 602));

    const QImage Drawn = QImage(Folder.filePath(QStringLiteral("drawn.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage Frame = QImage(Folder.filePath(QStringLiteral("frame.png"))).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(Frame.size(), ScaledPart.size());
    QCOMPARE(Drawn.size(), (QSizeF(ScaledPart.size()) * Factor).toSize());
    if (Smooth) {
        const QImage Nearest = Frame.scaled(Drawn.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage Bilinear = Frame.scaled(Drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double ToNearest = MeanDifference(Drawn, Nearest);
        const double ToBilinear = MeanDifference(Drawn, Bilinear);
        QVERIFY2(
            ToBilinear * 2 < ToNearest,
            qPrintable(QStringLiteral("mean difference to bilinear %1, to nearest %2").arg(ToBilinear).arg(ToNearest)));
    } else {
        const int Whole = int(Factor);
        for (int y = 0; y < Drawn.height(); ++y)
            for (int x = 0; x < Drawn.width(); ++x)
                if (Drawn.pixel(x, y) != Frame.pixel(x / Whole, y / Whole))
                    QFAIL(qPrintable(QStringLiteral("drawn pixel %1,%2 is not a copy of frame pixel %3,%4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(x / Whole)
                                         .arg(y / Whole)));
    }

    for (const QPoint &Spot : PointerSpots) {
        const QString At = QStringLiteral("pace %1 %2").arg(Spot.x()).arg(Spot.y());
        const QStringList Pace = Said(Run, At);
        QVERIFY2(Pace.size() == 1, qPrintable(At + QStringLiteral(" not told")));
        QCOMPARE(Pace[0].toDouble(), double(PaceFromPosition(ScaleX(Spot.x()), ScaleY(Spot.y()))));
    }
}

int main(int argc, char *argv[])
{
    if (const std::optional<int> Code = RunChildRole(argc, argv, {{"place", PlaceChild}, {"draw", DrawChild}}))
        return *Code;
    QApplication Application(argc, argv);
    TestScreens Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "test_screens.moc"
