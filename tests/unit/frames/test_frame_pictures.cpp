// What the 18 frames show: two level views of the machine beside a black
// band, with the depth, colours and motion the animation needs.

#include "frame_analysis.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

using namespace frames;

namespace {

// The committed frames, or another set named by FRAMES_DIR (handy for trying
// these checks on a set rendered from a changed scene).
QString FramePath(int n)
{
    return qEnvironmentVariable("FRAMES_DIR", QStringLiteral(FRAMES_DIR))
           + QStringLiteral("/frame%1.jpg").arg(n, 2, 10, QChar('0'));
}

const char* HalfName(Half Side)
{
    return Side == Half::Left ? "left half" : "right half";
}

// Frame after n in the cycle (1-based, 18 leads on to 1).
int Next(int n)
{
    return n % FrameCount + 1;
}

double Dot(Point a, Point b)
{
    return a.X * b.X + a.Y * b.Y;
}

constexpr double Degrees = 180.0 / 3.14159265358979323846;

} // namespace

class FramePictures : public QObject
{
    Q_OBJECT

    std::vector<Picture> Pictures;                // frame n at index n - 1
    std::vector<std::vector<PatchMatch>> Matches; // texture found in both halves, per frame

    const Picture& Frame(int n) const { return Pictures[std::size_t(n - 1)]; }

private slots:
    void initTestCase();
    void bandIsBlack();
    void backgroundIsBlack();
    void viewsAreLevel();
    void disparityRange();
    void viewsAreCentred();
    void namedColours_data();
    void namedColours();
    void travel_data();
    void travel();
    void turning_data();
    void turning();
    void wrapIsAnOrdinaryStep();
    void picturesAreDistinct();
};

void FramePictures::initTestCase()
{
    for (int n = 1; n <= FrameCount; ++n) {
        const auto Decoded = DecodePicture(ReadFileBytes(FramePath(n).toStdString()));
        QVERIFY2(Decoded, qPrintable(FramePath(n)));
        QCOMPARE(Decoded->Width, 900);
        QCOMPARE(Decoded->Height, 600);
        Pictures.push_back(*Decoded);
        Matches.push_back(MatchPatches(*Decoded));
        QVERIFY2(Matches.back().size() >= 150,
                 qPrintable(QStringLiteral("frame %1: only %2 patches matched between the halves")
                                .arg(n)
                                .arg(Matches.back().size())));
    }
}

// Columns 382..467 decode to exact black, and no view reaches the 16-pixel
// block columns 368..479 whose content would bleed into them.
void FramePictures::bandIsBlack()
{
    int Largest = 0;
    for (int n = 1; n <= FrameCount; ++n) {
        const int Value = LargestValue(Frame(n), 382, 467);
        QVERIFY2(Value == 0, qPrintable(QStringLiteral("frame %1: band reaches %2").arg(n).arg(Value)));
        Largest = std::max(Largest, Value);
        const Box Left = ViewBox(Frame(n), Half::Left);
        const Box Right = ViewBox(Frame(n), Half::Right);
        QVERIFY2(Left.Right <= 367 && Right.Left >= 480,
                 qPrintable(
                     QStringLiteral("frame %1: views reach columns %2 and %3").arg(n).arg(Left.Right).arg(Right.Left)));
    }
    qInfo("largest value in the band: %d", Largest);
}

// Away from the views the picture is exact black: JPEG's ringing stays
// within the 16-pixel blocks that hold part of a view (plus the one pixel
// that chroma upsampling reaches into the next block).
void FramePictures::backgroundIsBlack()
{
    constexpr int Reach = 17;
    for (int n = 1; n <= FrameCount; ++n) {
        const long Stray = StrayPixels(Frame(n), Reach);
        QVERIFY2(Stray == 0, qPrintable(QStringLiteral("frame %1: %2 stray pixels").arg(n).arg(Stray)));
        long Black = 0;
        for (std::size_t i = 0; i < Frame(n).Pixels.size(); i += 3)
            Black += Frame(n).Pixels[i] == 0 && Frame(n).Pixels[i + 1] == 0 && Frame(n).Pixels[i + 2] == 0;
        QVERIFY2(Black > FrameWidth * FrameHeight / 2,
                 qPrintable(QStringLiteral("frame %1: only %2 black pixels").arg(n).arg(Black)));
    }
}

// Level eyes put every part on the same rows in both halves: the views
// share their top and bottom rows, and texture found in both halves lies on
// the same rows.
void FramePictures::viewsAreLevel()
{
    for (int n = 1; n <= FrameCount; ++n) {
        const Box Left = ViewBox(Frame(n), Half::Left);
        const Box Right = ViewBox(Frame(n), Half::Right);
        QVERIFY2(std::abs(Left.Top - Right.Top) <= 1 && std::abs(Left.Bottom - Right.Bottom) <= 1,
                 qPrintable(QStringLiteral("frame %1: rows %2..%3 against %4..%5")
                                .arg(n)
                                .arg(Left.Top)
                                .arg(Left.Bottom)
                                .arg(Right.Top)
                                .arg(Right.Bottom)));
        // the views differ in perspective, so single matches scatter a row or
        // two, but evenly about the same rows
        const std::vector<PatchMatch>& Found = Matches[std::size_t(n - 1)];
        std::map<int, int> Rises;
        for (const PatchMatch& m : Found)
            ++Rises[m.Rise];
        int RunnerUp = 0;
        for (const auto& [Rise, Count] : Rises)
            if (Rise != 0)
                RunnerUp = std::max(RunnerUp, Count);
        QVERIFY2(Rises[0] >= 2 * RunnerUp,
                 qPrintable(QStringLiteral("frame %1: %2 of %3 matches on the same rows, %4 on the likeliest other")
                                .arg(n)
                                .arg(Rises[0])
                                .arg(Found.size())
                                .arg(RunnerUp)));
    }
}

// A part stands about 410 (farthest) to 505 (nearest) pixels further right in
// the right half; measured by matching textured patches between the halves.
void FramePictures::disparityRange()
{
    std::vector<int> Shifts;
    for (const std::vector<PatchMatch>& Found : Matches)
        for (const PatchMatch& m : Found)
            Shifts.push_back(m.Shift);
    std::sort(Shifts.begin(), Shifts.end());
    // Alike rods give a few false matches far off the true range: keep the
    // run of shifts round the median that has no gap wider than a few pixels,
    // and take the extremes of that run less one per cent at either end.
    constexpr int Gap = 8;
    std::size_t Low = Shifts.size() / 2, High = Low;
    while (Low > 0 && Shifts[Low] - Shifts[Low - 1] <= Gap)
        --Low;
    while (High + 1 < Shifts.size() && Shifts[High + 1] - Shifts[High] <= Gap)
        ++High;
    const std::size_t Trim = (High - Low + 1) / 100;
    const int Far = Shifts[Low + Trim];
    const int Near = Shifts[High - Trim];
    qInfo("disparity: far %d, near %d pixels (%zu of %zu matches)", Far, Near, High - Low + 1, Shifts.size());
    QVERIFY2(Far >= 400 && Far <= 420, qPrintable(QStringLiteral("far disparity %1").arg(Far)));
    QVERIFY2(Near >= 495 && Near <= 515, qPrintable(QStringLiteral("near disparity %1").arg(Near)));
}

void FramePictures::viewsAreCentred()
{
    constexpr double Slack = 40; // "roughly": pixels off the half's centre
    for (int n = 1; n <= FrameCount; ++n)
        for (Half Side : {Half::Left, Half::Right}) {
            const Box View = ViewBox(Frame(n), Side);
            const double x = View.CentreX() - HalfOrigin(Side) - HalfWidth / 2.0;
            const double y = View.CentreY() - FrameHeight / 2.0;
            QVERIFY2(std::abs(x) <= Slack && std::abs(y) <= Slack,
                     qPrintable(QStringLiteral("frame %1, %2: view centre off by %3, %4")
                                    .arg(n)
                                    .arg(HalfName(Side))
                                    .arg(x)
                                    .arg(y)));
            // a view that fills its half's height, not a small picture in the middle
            QVERIFY2(View.Bottom - View.Top >= FrameHeight * 8 / 10,
                     qPrintable(QStringLiteral("frame %1, %2: view only %3 rows high")
                                    .arg(n)
                                    .arg(HalfName(Side))
                                    .arg(View.Bottom - View.Top)));
        }
}

void FramePictures::namedColours_data()
{
    QTest::addColumn<int>("Colour");
    QTest::addColumn<int>("Least"); // pixels in each view
    QTest::newRow("light grey") << int(Hue::LightGrey) << 5000;
    QTest::newRow("orange") << int(Hue::Orange) << 5000;
    QTest::newRow("green") << int(Hue::Green) << 1000;
    QTest::newRow("yellow") << int(Hue::Yellow) << 1000;
    QTest::newRow("dark blue") << int(Hue::DarkBlue) << 60;
}

void FramePictures::namedColours()
{
    QFETCH(int, Colour);
    QFETCH(int, Least);
    for (int n = 1; n <= FrameCount; ++n)
        for (Half Side : {Half::Left, Half::Right}) {
            const int Count = HueBlob(Frame(n), Side, Hue(Colour)).Count;
            QVERIFY2(Count >= Least,
                     qPrintable(QStringLiteral("frame %1, %2: %3 pixels").arg(n).arg(HalfName(Side)).arg(Count)));
        }
}

void FramePictures::travel_data()
{
    QTest::addColumn<int>("Side");
    QTest::newRow("left half") << int(Half::Left);
    QTest::newRow("right half") << int(Half::Right);
}

// The block, and with it the blue pin it carries, slides from the far
// (upper-left) end in frame 1 to the near (lower-right) end in frame 10 and
// back; frames n and 20 - n show it at the same point.
void FramePictures::travel()
{
    QFETCH(int, Side);
    std::vector<Point> Pin;
    for (int n = 1; n <= FrameCount; ++n) {
        const Blob Spot = HueBlob(Frame(n), Half(Side), Hue::DarkBlue);
        QVERIFY2(Spot.Count > 0, qPrintable(QStringLiteral("frame %1: no blue pin").arg(n)));
        Pin.push_back(Spot.Centre);
    }
    const Point Span{Pin[9].X - Pin[0].X, Pin[9].Y - Pin[0].Y};
    const double Length = std::hypot(Span.X, Span.Y);
    QVERIFY2(Length >= 60, qPrintable(QStringLiteral("travel of only %1 pixels").arg(Length)));
    QVERIFY2(Span.X > 0 && Span.Y > Span.X, "the travel must run steeply down to the right");
    const Point Axis{Span.X / Length, Span.Y / Length};
    std::vector<double> t;
    for (const Point& p : Pin)
        t.push_back(Dot({p.X - Pin[0].X, p.Y - Pin[0].Y}, Axis));

    for (int n = 1; n <= 9; ++n)
        QVERIFY2(t[n] > t[n - 1] + 1.0, qPrintable(QStringLiteral("frame %1 -> %2 does not move down: %3 -> %4")
                                                       .arg(n)
                                                       .arg(n + 1)
                                                       .arg(t[n - 1])
                                                       .arg(t[n])));
    for (int n = 10; n <= FrameCount; ++n)
        QVERIFY2(t[Next(n) - 1] < t[n - 1] - 1.0, qPrintable(QStringLiteral("frame %1 -> %2 does not move up: %3 -> %4")
                                                                 .arg(n)
                                                                 .arg(Next(n))
                                                                 .arg(t[n - 1])
                                                                 .arg(t[Next(n) - 1])));
    for (int n = 2; n <= 9; ++n)
        QVERIFY2(
            std::abs(t[n - 1] - t[20 - n - 1]) <= 1.0,
            qPrintable(
                QStringLiteral("frames %1 and %2 at %3 and %4").arg(n).arg(20 - n).arg(t[n - 1]).arg(t[20 - n - 1])));
}

void FramePictures::turning_data()
{
    travel_data();
}

// The eye of the green arm goes once round the shaft per cycle, counter-
// clockwise in the picture, by a step of the same sense from every frame to
// the next, 18 to 1 included.
void FramePictures::turning()
{
    QFETCH(int, Side);
    std::vector<Point> Eye;
    Point Centre;
    for (int n = 1; n <= FrameCount; ++n) {
        const auto At = ArmEye(Frame(n), Half(Side));
        QVERIFY2(At, qPrintable(QStringLiteral("frame %1: eye not found").arg(n)));
        Eye.push_back(*At);
        Centre.X += At->X / FrameCount;
        Centre.Y += At->Y / FrameCount;
    }
    double Total = 0;
    for (int n = 1; n <= FrameCount; ++n) {
        const Point a = Eye[n - 1], b = Eye[Next(n) - 1];
        // picture rows grow downwards; angles are taken with y pointing up
        const double From = std::atan2(Centre.Y - a.Y, a.X - Centre.X);
        const double To = std::atan2(Centre.Y - b.Y, b.X - Centre.X);
        double Step = (To - From) * Degrees;
        if (Step <= -180)
            Step += 360;
        if (Step > 180)
            Step -= 360;
        QVERIFY2(Step >= 5 && Step <= 60,
                 qPrintable(QStringLiteral("frame %1 -> %2: the eye turns %3 degrees").arg(n).arg(Next(n)).arg(Step)));
        Total += Step;
    }
    QVERIFY2(std::abs(Total - 360) < 1e-6, qPrintable(QStringLiteral("one cycle turns %1 degrees").arg(Total)));
}

// Frame 18 leads on to frame 1 without a jump: the picture changes by about
// as much as between any two neighbouring frames.
void FramePictures::wrapIsAnOrdinaryStep()
{
    std::vector<double> Steps;
    for (int n = 1; n < FrameCount; ++n)
        Steps.push_back(MeanDifference(Frame(n), Frame(n + 1)));
    const double Wrap = MeanDifference(Frame(FrameCount), Frame(1));
    const auto [Least, Most] = std::minmax_element(Steps.begin(), Steps.end());
    QVERIFY2(Wrap >= 0.5 * *Least && Wrap <= 1.5 * *Most,
             qPrintable(QStringLiteral("18 -> 1 changes %1, other steps %2..%3").arg(Wrap).arg(*Least).arg(*Most)));
    // by symmetry 18 -> 1 mirrors 1 -> 2
    QVERIFY2(std::abs(Wrap - Steps.front()) <= 0.25 * Steps.front(),
             qPrintable(QStringLiteral("18 -> 1 changes %1, 1 -> 2 %2").arg(Wrap).arg(Steps.front())));
}

void FramePictures::picturesAreDistinct()
{
    for (int a = 1; a <= FrameCount; ++a)
        for (int b = a + 1; b <= FrameCount; ++b) {
            const double Difference = MeanDifference(Frame(a), Frame(b));
            QVERIFY2(Difference > 0.3,
                     qPrintable(QStringLiteral("frames %1 and %2 differ by only %3").arg(a).arg(b).arg(Difference)));
        }
}

QTEST_APPLESS_MAIN(FramePictures)
#include "test_frame_pictures.moc"
