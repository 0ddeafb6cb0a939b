// The window on screens of every shape and scale: where it is placed, and how
// the frames are drawn when the display scales the window. The offscreen
// platform is given a row of screens side by side and a frame round each
// window, so one process sees them all.
#include "window_fixture.h"

#include "controls/pointer.h"

#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Screens side by side. The platform itself keeps a window's frame below
// y = 0, so the screens that need the program to do that lie lower.
constexpr const char *ScreensJson = R"({
  "windowFrameMargins": true,
  "screens": [
    {"name": "Roomy",     "x": 0,    "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Short",     "x": 1280, "y": 100, "width": 1024, "height": 600,  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Small",     "x": 2304, "y": 100, "width": 800,  "height": 600,  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "JustTall",  "x": 3104, "y": 100, "width": 1280, "height": 602,  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Scale1.25", "x": 4384, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.25},
    {"name": "Scale1.5",  "x": 5664, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.5},
    {"name": "Scale1.75", "x": 6944, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.75},
    {"name": "Scale2",    "x": 8224, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2},
    {"name": "Scale3",    "x": 9504, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 3}
  ]
})";

QScreen *ScreenNamed(const QString &Name)
{
    for (QScreen *Screen : QGuiApplication::screens())
        if (Screen->name() == Name)
            return Screen;
    return nullptr;
}

// The window as the program builds it, placed on Screen and shown with its
// frame; the playback never starts.
void ShowOn(KAV_Deredivaz &Window, QScreen *Screen)
{
    Window.FormActivated = true;
    Window.setScreen(Screen);
    Window.PlaceOnScreen();
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    Window.KeepTitleBarInReach();
    QCoreApplication::processEvents();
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
    void pointerAtScale_data();
    void pointerAtScale();
};

void TestScreens::placement_data()
{
    QTest::addColumn<QString>("Screen");
    QTest::addColumn<bool>("Centred");
    QTest::addColumn<QPoint>("FrameTopLeft");

    // Where the window and its frame fit, the client area is centred.
    QTest::newRow("1280 x 1024: centred") << "Roomy" << true << QPoint();
    // Too short: the frame's top edge on the screen's, centred across as before.
    QTest::newRow("1024 x 600: title bar at the top") << "Short" << false << QPoint(1280 + (1024 - 904) / 2, 100);
    // Too small both ways: the frame's top-left corner on the screen's.
    QTest::newRow("800 x 600: frame at the top-left corner") << "Small" << false << QPoint(2304, 100);
    // The client area fits exactly but its frame does not: the frame comes
    // down to the screen's top edge once the window manager has framed it.
    QTest::newRow("1280 x 602: title bar brought back") << "JustTall" << false
                                                        << QPoint(3104 + (1280 - 904) / 2 - 2, 100);
}

void TestScreens::placement()
{
    QFETCH(QString, Screen);
    QFETCH(bool, Centred);
    QFETCH(QPoint, FrameTopLeft);
    QScreen *On = ScreenNamed(Screen);
    QVERIFY(On);
    KAV_Deredivaz Window;
    ShowOn(Window, On);

    QCOMPARE(Window.size(), QSize(904, 602));
    const QRect Available = On->availableGeometry();
    const QRect Frame = Window.frameGeometry();
    // The platform draws a 2-pixel frame on every side.
    QCOMPARE(Frame.size(), QSize(908, 606));
    if (Centred)
        QCOMPARE(Window.geometry().center(), Available.center());
    else
        QCOMPARE(Frame.topLeft(), FrameTopLeft);
    QVERIFY2(Frame.top() >= Available.top() && Frame.left() >= Available.left(),
             qPrintable(QStringLiteral("frame at %1,%2").arg(Frame.left()).arg(Frame.top())));
}

void TestScreens::scaledFrames_data()
{
    QTest::addColumn<QString>("Screen");
    QTest::addColumn<bool>("Smooth");

    QTest::newRow("1.25") << "Scale1.25" << true;
    QTest::newRow("1.5") << "Scale1.5" << true;
    QTest::newRow("1.75") << "Scale1.75" << true;
    QTest::newRow("2") << "Scale2" << false;
    QTest::newRow("3") << "Scale3" << false;
}

// At a fractional scale the drawn frame is a smooth resampling of the frame,
// far nearer to a bilinear resize than to a nearest-pixel one; at a whole
// scale every frame pixel becomes an exact square block of itself.
void TestScreens::scaledFrames()
{
    QFETCH(QString, Screen);
    QFETCH(bool, Smooth);
    QScreen *On = ScreenNamed(Screen);
    QVERIFY(On);
    KAV_Deredivaz Window;
    ShowOn(Window, On);
    Window.LoadFrameSet();
    Window.ShowPicture(Window.Frames[4]);

    const qreal Scale = On->devicePixelRatio();
    QCOMPARE(Window.devicePixelRatioF(), Scale);
    // A part of the frame with rods, edges and speckles: 200 x 150 frame pixels.
    const QRect Part(100, 200, 200, 150);
    const QImage Drawn = Window.Picture1->grab(Part.translated(2, 2)).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage Frame = Window.Frames[4].toImage().copy(Part);
    QCOMPARE(Drawn.size(), (QSizeF(Part.size()) * Scale).toSize());

    if (Smooth) {
        const QImage Nearest = Frame.scaled(Drawn.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage Bilinear = Frame.scaled(Drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double ToNearest = MeanDifference(Drawn, Nearest);
        const double ToBilinear = MeanDifference(Drawn, Bilinear);
        QVERIFY2(ToBilinear * 2 < ToNearest,
                 qPrintable(QStringLiteral("mean difference to bilinear %1, to nearest %2").arg(ToBilinear).arg(ToNearest)));
    } else {
        const int Factor = int(Scale);
        for (int y = 0; y < Drawn.height(); ++y)
            for (int x = 0; x < Drawn.width(); ++x)
                if (Drawn.pixel(x, y) != Frame.pixel(x / Factor, y / Factor))
                    QFAIL(qPrintable(QStringLiteral("drawn pixel %1,%2 is not a copy of frame pixel %3,%4")
                                         .arg(x).arg(y).arg(x / Factor).arg(y / Factor)));
    }
}

void TestScreens::pointerAtScale_data()
{
    QTest::addColumn<QString>("Screen");
    QTest::newRow("1.5") << "Scale1.5";
    QTest::newRow("2") << "Scale2";
}

// The pace comes from the position on the frame, whatever the scale: the
// window system's pointer reaches the drawing area in the frame's own pixels.
void TestScreens::pointerAtScale()
{
    QFETCH(QString, Screen);
    QScreen *On = ScreenNamed(Screen);
    QVERIFY(On);
    KAV_Deredivaz Window;
    ShowOn(Window, On);
    struct Spot { int Column, Row; };
    for (const Spot &At : {Spot{0, 0}, Spot{450, 256}, Spot{899, 599}}) {
        QTest::mouseMove(Window.windowHandle(), QPoint(At.Column + 2, At.Row + 2));
        QCOMPARE(Window.State.Delay, double(PaceFromPosition(ScaleX(At.Column), ScaleY(At.Row))));
    }
}

int main(int argc, char *argv[])
{
    QTemporaryDir Folder;
    const QString Config = Folder.filePath(QStringLiteral("screens.json"));
    QFile File(Config);
    if (!File.open(QIODevice::WriteOnly) || File.write(ScreensJson) < 0)
        return 2;
    File.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + Config.toLocal8Bit());
    QApplication Application(argc, argv);
    TestScreens Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "test_screens.moc"
