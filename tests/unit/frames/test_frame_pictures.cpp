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
QString framePath(int n)
{
    return qEnvironmentVariable("FRAMES_DIR", QStringLiteral(FRAMES_DIR))
        + QStringLiteral("/frame%1.jpg").arg(n, 2, 10, QChar('0'));
}

const char* halfName(Half half)
{
    return half == Half::Left ? "left half" : "right half";
}

// Frame after n in the cycle (1-based, 18 leads on to 1).
int next(int n)
{
    return n % FrameCount + 1;
}

double dot(Point a, Point b)
{
    return a.X * b.X + a.Y * b.Y;
}

constexpr double Degrees = 180.0 / 3.14159265358979323846;

} // namespace

class FramePictures : public QObject {
    Q_OBJECT

    std::vector<Picture> pictures;                // frame n at index n - 1
    std::vector<std::vector<PatchMatch>> matches; // texture found in both halves, per frame

    const Picture& frame(int n) const { return pictures[std::size_t(n - 1)]; }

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
        const auto picture = DecodePicture(ReadFileBytes(framePath(n).toStdString()));
        QVERIFY2(picture, qPrintable(framePath(n)));
        QCOMPARE(picture->Width, 900);
        QCOMPARE(picture->Height, 600);
        pictures.push_back(*picture);
        matches.push_back(MatchPatches(*picture));
        QVERIFY2(matches.back().size() >= 150,
            qPrintable(QStringLiteral("frame %1: only %2 patches matched between the halves").arg(n).arg(matches.back().size())));
    }
}

// Columns 382..467 decode to exact black, and no view reaches the 16-pixel
// block columns 368..479 whose content would bleed into them.
void FramePictures::bandIsBlack()
{
    int largest = 0;
    for (int n = 1; n <= FrameCount; ++n) {
        const int value = LargestValue(frame(n), 382, 467);
        QVERIFY2(value == 0, qPrintable(QStringLiteral("frame %1: band reaches %2").arg(n).arg(value)));
        largest = std::max(largest, value);
        const Box left = ViewBox(frame(n), Half::Left);
        const Box right = ViewBox(frame(n), Half::Right);
        QVERIFY2(left.Right <= 367 && right.Left >= 480,
            qPrintable(QStringLiteral("frame %1: views reach columns %2 and %3").arg(n).arg(left.Right).arg(right.Left)));
    }
    qInfo("largest value in the band: %d", largest);
}

// Away from the views the picture is exact black: JPEG's ringing stays
// within the 16-pixel blocks that hold part of a view (plus the one pixel
// that chroma upsampling reaches into the next block).
void FramePictures::backgroundIsBlack()
{
    constexpr int Reach = 17;
    for (int n = 1; n <= FrameCount; ++n) {
        const long stray = StrayPixels(frame(n), Reach);
        QVERIFY2(stray == 0, qPrintable(QStringLiteral("frame %1: %2 stray pixels").arg(n).arg(stray)));
        long black = 0;
        for (std::size_t i = 0; i < frame(n).Pixels.size(); i += 3)
            black += frame(n).Pixels[i] == 0 && frame(n).Pixels[i + 1] == 0 && frame(n).Pixels[i + 2] == 0;
        QVERIFY2(black > FrameWidth * FrameHeight / 2,
            qPrintable(QStringLiteral("frame %1: only %2 black pixels").arg(n).arg(black)));
    }
}

// Level eyes put every part on the same rows in both halves: the views
// share their top and bottom rows, and texture found in both halves lies on
// the same rows.
void FramePictures::viewsAreLevel()
{
    for (int n = 1; n <= FrameCount; ++n) {
        const Box left = ViewBox(frame(n), Half::Left);
        const Box right = ViewBox(frame(n), Half::Right);
        QVERIFY2(std::abs(left.Top - right.Top) <= 1 && std::abs(left.Bottom - right.Bottom) <= 1,
            qPrintable(QStringLiteral("frame %1: rows %2..%3 against %4..%5")
                           .arg(n).arg(left.Top).arg(left.Bottom).arg(right.Top).arg(right.Bottom)));
        // the views differ in perspective, so single matches scatter a row or
        // two, but evenly about the same rows
        const std::vector<PatchMatch>& found = matches[std::size_t(n - 1)];
        std::map<int, int> rises;
        for (const PatchMatch& m : found)
            ++rises[m.Rise];
        int runnerUp = 0;
        for (const auto& [rise, count] : rises)
            if (rise != 0)
                runnerUp = std::max(runnerUp, count);
        QVERIFY2(rises[0] >= 2 * runnerUp,
            qPrintable(QStringLiteral("frame %1: %2 of %3 matches on the same rows, %4 on the likeliest other")
                           .arg(n).arg(rises[0]).arg(found.size()).arg(runnerUp)));
    }
}

// A part stands about 410 (farthest) to 505 (nearest) pixels further right in
// the right half; measured by matching textured patches between the halves.
void FramePictures::disparityRange()
{
    std::vector<int> shifts;
    for (const std::vector<PatchMatch>& found : matches)
        for (const PatchMatch& m : found)
            shifts.push_back(m.Shift);
    std::sort(shifts.begin(), shifts.end());
    // Alike rods give a few false matches far off the true range: keep the
    // run of shifts round the median that has no gap wider than a few pixels,
    // and take the extremes of that run less one per cent at either end.
    constexpr int Gap = 8;
    std::size_t low = shifts.size() / 2, high = low;
    while (low > 0 && shifts[low] - shifts[low - 1] <= Gap)
        --low;
    while (high + 1 < shifts.size() && shifts[high + 1] - shifts[high] <= Gap)
        ++high;
    const std::size_t trim = (high - low + 1) / 100;
    const int far = shifts[low + trim];
    const int near = shifts[high - trim];
    qInfo("disparity: far %d, near %d pixels (%zu of %zu matches)", far, near, high - low + 1, shifts.size());
    QVERIFY2(far >= 400 && far <= 420, qPrintable(QStringLiteral("far disparity %1").arg(far)));
    QVERIFY2(near >= 495 && near <= 515, qPrintable(QStringLiteral("near disparity %1").arg(near)));
}

void FramePictures::viewsAreCentred()
{
    constexpr double Slack = 40; // "roughly": pixels off the half's centre
    for (int n = 1; n <= FrameCount; ++n)
        for (Half half : { Half::Left, Half::Right }) {
            const Box box = ViewBox(frame(n), half);
            const double x = box.CentreX() - HalfOrigin(half) - HalfWidth / 2.0;
            const double y = box.CentreY() - FrameHeight / 2.0;
            QVERIFY2(std::abs(x) <= Slack && std::abs(y) <= Slack,
                qPrintable(QStringLiteral("frame %1, %2: view centre off by %3, %4").arg(n).arg(halfName(half)).arg(x).arg(y)));
            // a view that fills its half's height, not a small picture in the middle
            QVERIFY2(box.Bottom - box.Top >= FrameHeight * 8 / 10,
                qPrintable(QStringLiteral("frame %1, %2: view only %3 rows high").arg(n).arg(halfName(half)).arg(box.Bottom - box.Top)));
        }
}

void FramePictures::namedColours_data()
{
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("least"); // pixels in each view
    QTest::newRow("light grey") << int(Hue::LightGrey) << 5000;
    QTest::newRow("orange") << int(Hue::Orange) << 5000;
    QTest::newRow("green") << int(Hue::Green) << 1000;
    QTest::newRow("yellow") << int(Hue::Yellow) << 1000;
    QTest::newRow("dark blue") << int(Hue::DarkBlue) << 60;
}

void FramePictures::namedColours()
{
    QFETCH(int, hue);
    QFETCH(int, least);
    for (int n = 1; n <= FrameCount; ++n)
        for (Half half : { Half::Left, Half::Right }) {
            const int count = HueBlob(frame(n), half, Hue(hue)).Count;
            QVERIFY2(count >= least,
                qPrintable(QStringLiteral("frame %1, %2: %3 pixels").arg(n).arg(halfName(half)).arg(count)));
        }
}

void FramePictures::travel_data()
{
    QTest::addColumn<int>("half");
    QTest::newRow("left half") << int(Half::Left);
    QTest::newRow("right half") << int(Half::Right);
}

// The block, and with it the blue pin it carries, slides from the far
// (upper-left) end in frame 1 to the near (lower-right) end in frame 10 and
// back; frames n and 20 - n show it at the same point.
void FramePictures::travel()
{
    QFETCH(int, half);
    std::vector<Point> pin;
    for (int n = 1; n <= FrameCount; ++n) {
        const Blob blob = HueBlob(frame(n), Half(half), Hue::DarkBlue);
        QVERIFY2(blob.Count > 0, qPrintable(QStringLiteral("frame %1: no blue pin").arg(n)));
        pin.push_back(blob.Centre);
    }
    const Point span { pin[9].X - pin[0].X, pin[9].Y - pin[0].Y };
    const double length = std::hypot(span.X, span.Y);
    QVERIFY2(length >= 60, qPrintable(QStringLiteral("travel of only %1 pixels").arg(length)));
    QVERIFY2(span.X > 0 && span.Y > span.X, "the travel must run steeply down to the right");
    const Point axis { span.X / length, span.Y / length };
    std::vector<double> t;
    for (const Point& p : pin)
        t.push_back(dot({ p.X - pin[0].X, p.Y - pin[0].Y }, axis));

    for (int n = 1; n <= 9; ++n)
        QVERIFY2(t[n] > t[n - 1] + 1.0,
            qPrintable(QStringLiteral("frame %1 -> %2 does not move down: %3 -> %4").arg(n).arg(n + 1).arg(t[n - 1]).arg(t[n])));
    for (int n = 10; n <= FrameCount; ++n)
        QVERIFY2(t[next(n) - 1] < t[n - 1] - 1.0,
            qPrintable(QStringLiteral("frame %1 -> %2 does not move up: %3 -> %4").arg(n).arg(next(n)).arg(t[n - 1]).arg(t[next(n) - 1])));
    for (int n = 2; n <= 9; ++n)
        QVERIFY2(std::abs(t[n - 1] - t[20 - n - 1]) <= 1.0,
            qPrintable(QStringLiteral("frames %1 and %2 at %3 and %4").arg(n).arg(20 - n).arg(t[n - 1]).arg(t[20 - n - 1])));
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
    QFETCH(int, half);
    std::vector<Point> eye;
    Point centre;
    for (int n = 1; n <= FrameCount; ++n) {
        const auto at = ArmEye(frame(n), Half(half));
        QVERIFY2(at, qPrintable(QStringLiteral("frame %1: eye not found").arg(n)));
        eye.push_back(*at);
        centre.X += at->X / FrameCount;
        centre.Y += at->Y / FrameCount;
    }
    double total = 0;
    for (int n = 1; n <= FrameCount; ++n) {
        const Point a = eye[n - 1], b = eye[next(n) - 1];
        // picture rows grow downwards; angles are taken with y pointing up
        const double from = std::atan2(centre.Y - a.Y, a.X - centre.X);
        const double to = std::atan2(centre.Y - b.Y, b.X - centre.X);
        double step = (to - from) * Degrees;
        if (step <= -180)
            step += 360;
        if (step > 180)
            step -= 360;
        QVERIFY2(step >= 5 && step <= 60,
            qPrintable(QStringLiteral("frame %1 -> %2: the eye turns %3 degrees").arg(n).arg(next(n)).arg(step)));
        total += step;
    }
    QVERIFY2(std::abs(total - 360) < 1e-6, qPrintable(QStringLiteral("one cycle turns %1 degrees").arg(total)));
}

// Frame 18 leads on to frame 1 without a jump: the picture changes by about
// as much as between any two neighbouring frames.
void FramePictures::wrapIsAnOrdinaryStep()
{
    std::vector<double> steps;
    for (int n = 1; n < FrameCount; ++n)
        steps.push_back(MeanDifference(frame(n), frame(n + 1)));
    const double wrap = MeanDifference(frame(FrameCount), frame(1));
    const auto [least, most] = std::minmax_element(steps.begin(), steps.end());
    QVERIFY2(wrap >= 0.5 * *least && wrap <= 1.5 * *most,
        qPrintable(QStringLiteral("18 -> 1 changes %1, other steps %2..%3").arg(wrap).arg(*least).arg(*most)));
    // by symmetry 18 -> 1 mirrors 1 -> 2
    QVERIFY2(std::abs(wrap - steps.front()) <= 0.25 * steps.front(),
        qPrintable(QStringLiteral("18 -> 1 changes %1, 1 -> 2 %2").arg(wrap).arg(steps.front())));
}

void FramePictures::picturesAreDistinct()
{
    for (int a = 1; a <= FrameCount; ++a)
        for (int b = a + 1; b <= FrameCount; ++b) {
            const double difference = MeanDifference(frame(a), frame(b));
            QVERIFY2(difference > 0.3,
                qPrintable(QStringLiteral("frames %1 and %2 differ by only %3").arg(a).arg(b).arg(difference)));
        }
}

QTEST_APPLESS_MAIN(FramePictures)
#include "test_frame_pictures.moc"
