#include "window_fixture.h"

#include "controls/keyboard.h"
#include "controls/pointer.h"
#include "playback/playback_loop.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using namespace Fixture;

namespace {

constexpr std::int16_t Untouched = 77;

// A loaded window, its loop started at pace 0 so passes are quick.
void Ready(KAV_Deredivaz &Window, int FramePos = 0)
{
    Window.LoadFrameSet();
    Window.StartPlayback();
    Window.State.Delay = 0;
    Window.State.FramePos = static_cast<std::int16_t>(FramePos);
}

std::uint32_t Bits(float Value)
{
    std::uint32_t Result;
    std::memcpy(&Result, &Value, sizeof Result);
    return Result;
}

// Kept by hand, in integers: the reference must not round as the code under
// test does, in the machine's floating point.
// Numerator / Denominator * 2^Exponent rounded once to the nearest single-
// precision value, ties to even, in integers alone: what the language's
// rounding of each written operation yields, however wide the machine's
// floating-point registers. Numerator may be negative; the quotient must be a
// normal number and Denominator below 2^39.
float RoundedOnce(std::int64_t Numerator, std::uint64_t Denominator, int Exponent)
{
    if (Numerator == 0)
        return 0.0f;
    const bool Negative = Numerator < 0;
    std::uint64_t Top = Negative ? std::uint64_t(-Numerator) : std::uint64_t(Numerator);
    // Shift until the quotient has 24 significant bits.
    while (Top / Denominator >= (std::uint64_t(1) << 24)) {
        Denominator <<= 1;
        ++Exponent;
    }
    while (Top / Denominator < (std::uint64_t(1) << 23)) {
        Top <<= 1;
        --Exponent;
    }
    std::uint64_t Quotient = Top / Denominator;
    const std::uint64_t Twice = 2 * (Top % Denominator);
    if (Twice > Denominator || (Twice == Denominator && Quotient % 2 == 1))
        ++Quotient;
    // Quotient and the power of two are both exact in single precision.
    const float Magnitude = std::ldexp(static_cast<float>(Quotient), Exponent);
    return Negative ? -Magnitude : Magnitude;
}

// A single-precision value as Significand * 2^Exponent, both exact, the
// significand odd so that products of three stay within 64 bits.
struct Exact {
    std::int64_t Significand;
    int Exponent;
};

Exact Split(float Value)
{
    int Exponent = 0;
    Exact Result{static_cast<std::int64_t>(std::ldexp(std::frexp(Value, &Exponent), 24)), 0};
    Result.Exponent = Exponent - 24;
    while (Result.Significand != 0 && Result.Significand % 2 == 0) {
        Result.Significand /= 2;
        ++Result.Exponent;
    }
    return Result;
}

// Column * ScaleWidth rounded, then / ScaleColumns rounded; Row * ScaleRowUnit.
float ExactScaleX(int Column)
{
    const Exact Width = Split(ScaleWidth);
    const Exact Across = Split(RoundedOnce(Column * Width.Significand, 1, Width.Exponent));
    return RoundedOnce(Across.Significand, static_cast<std::uint64_t>(ScaleColumns), Across.Exponent);
}

float ExactScaleY(int Row)
{
    const Exact Unit = Split(ScaleRowUnit);
    return RoundedOnce(Row * Unit.Significand, 1, Unit.Exponent);
}

// X * 30 * Y formed exactly, rounded once.
float ExactPace(float X, float Y)
{
    const Exact A = Split(X), B = Split(Y), F = Split(SpeedFactor);
    return RoundedOnce(A.Significand * F.Significand * B.Significand, 1, A.Exponent + F.Exponent + B.Exponent);
}

} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void keyTable_data();
    void keyTable();
    void keyCodeIsNeverChanged();
    void lastKeyBeforeAPassCounts();
    void scale_data();
    void scale();
    void edgeIsSilent_data();
    void edgeIsSilent();
    void motionOutsideWhileHeld();
    void paceFromPosition_data();
    void paceFromPosition();
    void roundedAsWritten_data();
    void roundedAsWritten();
    void buttonsAndModifiersMakeNoDifference();
    void scrubFirstMotionAndSideways();
    void scrubInForwardRun();
    void scrubInBackwardRun();
    void lastYKeptAcrossScrubPeriods();
    void keyInScrubMode();
    void clickDuringLoading();
    void clickNeedsPressAndReleaseOverTheArea();
    void modelAgreesOverRandomUse();
};

void TestControls::keyTable_data()
{
    QTest::addColumn<QString>("Text");
    QTest::addColumn<bool>("Keypad");
    QTest::addColumn<std::int16_t>("Command");

    // Every command character, typed on the main keyboard and on the keypad
    // (whose layouts may carry "," and a space too): the same command.
    const struct {
        const char *Name, *Text;
        std::int16_t Command;
    } Commands[] = {{"-", "-", CmdStartReverse}, {"+", "+", CmdStartForward}, {",", ",", CmdStartForward},
                    {"/", "/", CmdStepBack},     {"*", "*", CmdStepForward},  {"space", " ", CmdStepForward},
                    {".", ".", CmdStepForward}};
    for (const bool Keypad : {false, true})
        for (const auto &C : Commands)
            QTest::newRow(qPrintable(QString::fromLatin1(Keypad ? "keypad %1" : "%1").arg(QLatin1String(C.Name))))
                << QString::fromLatin1(C.Text) << Keypad << C.Command;
    for (const char *Ignored : {"a", "Z", "0", "9", "\r", "\b", "\t", "=", "\x7f", "\x01"})
        QTest::newRow(qPrintable(QStringLiteral("ignored %1").arg(int(Ignored[0]))))
            << QString::fromLatin1(Ignored) << false << Untouched;
    QTest::newRow("ignored e-acute") << QStringLiteral("\u00e9") << false << Untouched;
    QTest::newRow("ignored U+FF2D") << QStringLiteral("\uff2d") << false << Untouched;
    // Truncated to 16 bits this would read as Esc; it must change nothing.
    QTest::newRow("ignored U+1001B") << QString::fromUcs4(U"\U0001001B") << false << Untouched;
    QTest::newRow("ignored U+1002D") << QString::fromUcs4(U"\U0001002D") << false << Untouched;
    QTest::newRow("no text") << QString() << false << Untouched;
    QTest::newRow("two in one event: last counts") << "-*" << false << CmdStepForward;
}

void TestControls::keyTable()
{
    QFETCH(QString, Text);
    QFETCH(bool, Keypad);
    QFETCH(std::int16_t, Command);

    KAV_Deredivaz Window;
    Window.State.Command = Untouched;
    Window.State.Delay = 5;
    SendText(Window, Text, Keypad);
    QCOMPARE(Window.State.Command, Command);
    QCOMPARE(Window.State.Delay, 5.0);
    QCOMPARE(int(Window.State.FramePos), 0);
    QCOMPARE(Window.State.RunForward, std::int16_t(0));
    QCOMPARE(Window.State.RunReverse, std::int16_t(0));
}

void TestControls::keyCodeIsNeverChanged()
{
    KAV_Deredivaz Window;
    for (std::int16_t Code : {std::int16_t('-'), std::int16_t('+'), std::int16_t(','), std::int16_t('/'),
                              std::int16_t('*'), std::int16_t(' '), std::int16_t('.'), std::int16_t('a'),
                              std::int16_t(13), std::int16_t(-3), std::int16_t(0x7fff)}) {
        std::int16_t KeyAscii = Code;
        Window.Picture1_KeyPress(KeyAscii);
        QCOMPARE(KeyAscii, Code);
    }
    QCOMPARE(KeyCode(U'\x1b'), KeyEscape);
    QCOMPARE(KeyCode(U'-'), std::int16_t(45));
    QVERIFY(KeyCode(0x1001B) != KeyEscape);
    QCOMPARE(KeyCode(0xFFFF), std::int16_t(-1));
}

// "-" then "*" before one pass: only the step happens; a repeated key rewrites
// the same command, which acts once.
void TestControls::lastKeyBeforeAPassCounts()
{
    KAV_Deredivaz Window;
    Ready(Window, 4);
    SendText(Window, QStringLiteral("-"));
    SendText(Window, QStringLiteral("*"));
    QCOMPARE(Pass(Window), 5);
    QCOMPARE(Window.State.Command, CmdHold);
    QCOMPARE(Window.State.RunReverse, std::int16_t(0));
    QCOMPARE(Pass(Window), 5);

    for (int i = 0; i < 5; ++i)
        SendText(Window, QStringLiteral("-"), false, i > 0);
    QCOMPARE(Pass(Window), 3);
    QCOMPARE(Pass(Window), 2);
}

void TestControls::scale_data()
{
    QTest::addColumn<int>("Column");
    QTest::addColumn<int>("Row");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");

    QTest::newRow("origin") << 0 << 0 << 0.0f << 0.0f;
    QTest::newRow("1, 1") << 1 << 1 << 0.0165365f << 0.0390625f;
    QTest::newRow("450, 256") << 450 << 256 << 7.441405f << 10.0f;
    QTest::newRow("last visible pixel") << 899 << 599 << 14.86627f << 23.39844f;
}

// Positions reach the handler in the drawing area's own scale, measured from
// just inside the edge; the pace they set shows the X and Y that arrived.
void TestControls::scale()
{
    QFETCH(int, Column);
    QFETCH(int, Row);
    QFETCH(float, x);
    QFETCH(float, y);

    const float X = ScaleX(Column);
    const float Y = ScaleY(Row);
    QVERIFY2(std::fabs(X - x) <= 1e-6f * std::max(1.0f, x), qPrintable(QString::number(X, 'g', 9)));
    QVERIFY2(std::fabs(Y - y) <= 1e-5f, qPrintable(QString::number(Y, 'g', 9)));
    QCOMPARE(Bits(Y), Bits(static_cast<float>(Row / 25.6)));

    KAV_Deredivaz Window;
    MoveTo(Window, Column, Row);
    QCOMPARE(Window.State.Delay, double(PaceFromPosition(X, Y)));

    // The bounds are spanned by the whole client area and never reached inside it.
    QCOMPARE(Bits(ScaleX(900)), 0x416E1FFEu);
    QCOMPARE(ScaleY(600), 23.4375f);
    QCOMPARE(ScaleY(764), 29.84375f);
    QVERIFY(ScaleX(899) < ScaleWidth);
}

void TestControls::edgeIsSilent_data()
{
    QTest::addColumn<QPointF>("At");

    QTest::newRow("left edge") << QPointF(0, 300);
    QTest::newRow("left edge, inner line") << QPointF(1, 300);
    QTest::newRow("top edge") << QPointF(400, 0);
    QTest::newRow("top edge, inner line") << QPointF(400, 1);
    QTest::newRow("right edge") << QPointF(902, 300);
    QTest::newRow("right edge, outer line") << QPointF(903, 300);
    QTest::newRow("corner") << QPointF(0, 0);
}

void TestControls::edgeIsSilent()
{
    QFETCH(QPointF, At);

    KAV_Deredivaz Window;
    Window.State.Delay = -7;
    SendMouse(Window, QEvent::MouseMove, At);
    QCOMPARE(Window.State.Delay, -7.0);
    SendMouse(Window, QEvent::MouseButtonPress, At, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Window, QEvent::MouseButtonRelease, At, Qt::LeftButton);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
    // One pixel further in, the area answers.
    SendMouse(Window, QEvent::MouseMove, QPointF(std::clamp(At.x(), 2.0, 901.0), std::clamp(At.y(), 2.0, 601.0)));
    QVERIFY(Window.State.Delay != -7.0);
}

// A button pressed over the area keeps motion coming from outside it, on the
// same scale and unclamped; once released, outside is silent again.
void TestControls::motionOutsideWhileHeld()
{
    KAV_Deredivaz Window;
    SendMouse(Window, QEvent::MouseButtonPress, AtClient(10, 10), Qt::RightButton, Qt::RightButton);
    const struct {
        int Column, Row;
        double Sign;
    } Outside[] = {{-20, -30, +1}, {-20, 100, -1}, {100, -30, -1}, {1000, 700, +1}};
    for (const auto &O : Outside) {
        MoveTo(Window, O.Column, O.Row, Qt::RightButton);
        QCOMPARE(Window.State.Delay, double(PaceFromPosition(ScaleX(O.Column), ScaleY(O.Row))));
        QVERIFY(Window.State.Delay * O.Sign > 0);
    }
    QVERIFY(ScaleX(1000) > ScaleWidth);
    QVERIFY(ScaleX(-20) < 0);

    SendMouse(Window, QEvent::MouseButtonRelease, AtClient(1000, 700), Qt::RightButton);
    Window.State.Delay = -7;
    MoveTo(Window, -20, -30);
    QCOMPARE(Window.State.Delay, -7.0);
    MoveTo(Window, 1000, 700);
    QCOMPARE(Window.State.Delay, -7.0);

    // A button pressed on the edge, not over the area, keeps nothing coming.
    SendMouse(Window, QEvent::MouseButtonPress, QPointF(1, 300), Qt::LeftButton, Qt::LeftButton);
    MoveTo(Window, -20, 300, Qt::LeftButton);
    QCOMPARE(Window.State.Delay, -7.0);
    SendMouse(Window, QEvent::MouseButtonRelease, QPointF(-18, 302), Qt::LeftButton);
}

void TestControls::paceFromPosition_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<double>("Delay");

    QTest::newRow("left edge") << 0.0f << 12.0f << 0.0;
    QTest::newRow("top edge") << 7.5f << 0.0f << 0.0;
    QTest::newRow("7.5, 12") << 7.5f << 12.0f << 2700.0;
    QTest::newRow("column 450, row 256") << ScaleX(450) << ScaleY(256) << 2232.4216;
    QTest::newRow("last visible pixel") << ScaleX(899) << ScaleY(599) << 10435.43;
    // Here X * 30 * Y rounded step by step in single precision lands one unit
    // in the last place away from the once-rounded exact product.
    QTest::newRow("column 1, row 11") << ScaleX(1) << ScaleY(11) << 0.213165253;
    QTest::newRow("left of the area") << ScaleX(-3) << ScaleY(100) << -3 * 0.0165365 * 30 * 3.90625;
    QTest::newRow("above the area") << ScaleX(100) << ScaleY(-4) << 100 * 0.0165365 * 30 * -0.15625;
    QTest::newRow("left of and above") << ScaleX(-3) << ScaleY(-4) << -3 * 0.0165365 * 30 * -0.15625;
}

void TestControls::paceFromPosition()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(double, Delay);

    KAV_Deredivaz Window;
    std::int16_t Button = 0, Shift = 0;
    Window.Picture1_MouseMove(Button, Shift, x, y);
    QVERIFY2(std::fabs(Window.State.Delay - Delay) <= 5e-3 + std::fabs(Delay) * 2e-6,
             qPrintable(QString::number(Window.State.Delay, 'g', 12)));
    // Stored as a single-precision value, rounded once from the exact product.
    const float Stored = static_cast<float>(Window.State.Delay);
    QCOMPARE(double(Stored), Window.State.Delay);
    const long double Exact = static_cast<long double>(x) * 30 * static_cast<long double>(y);
    // Bit for bit: QCOMPARE would forgive a float one unit in the last place off.
    QCOMPARE(Bits(Stored), Bits(static_cast<float>(Exact)));
}

void TestControls::roundedAsWritten_data()
{
    QTest::addColumn<QRect>("Pixels");

    QTest::newRow("visible frame") << QRect(0, 0, 900, 600);
    QTest::newRow("the rest of the client area") << QRect(0, 600, 900, 164);
    QTest::newRow("left of and above the area") << QRect(-900, -600, 900, 600);
    QTest::newRow("right of and below the area") << QRect(900, 764, 900, 600);
}

// Every pixel's X, Y and pace are the single-precision values that rounding
// each written operation gives: bit for bit the same on every machine, whether
// its registers are wider (i386's x87 unit keeps Column * ScaleWidth in 80
// bits, 1 unit in the last place off at column 21) or it fuses a multiply and
// an add. The checks above allow a margin; these allow none.
void TestControls::roundedAsWritten()
{
    QFETCH(QRect, Pixels);

    // The reference is right where it can be told by hand.
    QCOMPARE(Bits(ExactScaleX(21)), 0x3eb1ccccu);
    QCOMPARE(Bits(ExactScaleX(900)), 0x416E1FFEu);
    QCOMPARE(ExactPace(7.5f, 12.0f), 2700.0f);

    QString First;
    int Wrong = 0;
    const auto Check = [&](const char *What, int Column, int Row, float Got, float Want) {
        if (Bits(Got) == Bits(Want))
            return;
        if (Wrong++ == 0)
            First = QString::asprintf("%s at column %d, row %d: %08x, rounded as written %08x", What, Column, Row,
                                      unsigned(Bits(Got)), unsigned(Bits(Want)));
    };
    // Each row's Y, and the value it should have, worked out once.
    std::vector<std::pair<float, float>> Ys;
    for (int Row = Pixels.top(); Row <= Pixels.bottom(); ++Row) {
        Ys.emplace_back(ScaleY(Row), ExactScaleY(Row));
        Check("Y", Pixels.left(), Row, Ys.back().first, Ys.back().second);
    }
    for (int Column = Pixels.left(); Column <= Pixels.right(); ++Column) {
        const float X = ScaleX(Column), WantX = ExactScaleX(Column);
        Check("X", Column, 0, X, WantX);
        int Row = Pixels.top();
        for (const auto &[Y, WantY] : Ys)
            Check("pace", Column, Row++, PaceFromPosition(X, Y), ExactPace(WantX, WantY));
    }
    QVERIFY2(Wrong == 0, qPrintable(QString::asprintf("%d values off; the first: ", Wrong) + First));

    // The handler reports what the functions give.
    KAV_Deredivaz Window;
    SendMouse(Window, QEvent::MouseButtonPress, AtClient(10, 10), Qt::LeftButton, Qt::LeftButton);
    for (const QPoint &At : {Pixels.topLeft(), Pixels.center(), Pixels.bottomRight(), QPoint(21, 21)}) {
        MoveTo(Window, At.x(), At.y(), Qt::LeftButton);
        QCOMPARE(Window.State.Delay, double(ExactPace(ExactScaleX(At.x()), ExactScaleY(At.y()))));
    }
}

void TestControls::buttonsAndModifiersMakeNoDifference()
{
    const Qt::KeyboardModifiers Modifiers[] = {Qt::NoModifier, Qt::ShiftModifier,
                                               Qt::ControlModifier | Qt::AltModifier};
    const Qt::MouseButtons Buttons[] = {Qt::NoButton, Qt::LeftButton, Qt::RightButton | Qt::MiddleButton};
    for (int Scrub : {0, 1}) {
        QSet<QString> Outcomes;
        for (Qt::KeyboardModifiers M : Modifiers) {
            for (Qt::MouseButtons B : Buttons) {
                KAV_Deredivaz Window;
                Window.State.ScrubMode = static_cast<std::int16_t>(Scrub);
                Window.State.LastY = 5;
                SendMouse(Window, QEvent::MouseMove, AtClient(321, 123), Qt::NoButton, B, M);
                Outcomes.insert(QStringLiteral("%1 %2 %3")
                                    .arg(Window.State.Delay)
                                    .arg(Window.State.Command)
                                    .arg(Window.State.LastY));
            }
        }
        QCOMPARE(Outcomes.size(), 1);
    }
}

void TestControls::scrubFirstMotionAndSideways()
{
    KAV_Deredivaz Window;
    Click(Window);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(1));
    MoveTo(Window, 300, 0);
    QCOMPARE(Window.State.Command, CmdStepForward);
    QCOMPARE(Window.State.Delay, 10000.0);
    QCOMPARE(Window.State.LastY, 0.0f);
    MoveTo(Window, 100, 0);
    QCOMPARE(Window.State.Command, CmdStepForward);
    MoveTo(Window, 100, 50);
    QCOMPARE(Window.State.Command, CmdStepForward);
    MoveTo(Window, 100, 49);
    QCOMPARE(Window.State.Command, CmdStepBack);
    QCOMPARE(Window.State.LastY, ScaleY(49));
}

// Click; move; after the next pass move up; after the next pass click: the
// run stops on the frame shown, steps back one, and resumes at scrub pace.
void TestControls::scrubInForwardRun()
{
    KAV_Deredivaz Window;
    Ready(Window, 4);
    Window.State.Command = CmdStartForward;
    QCOMPARE(Pass(Window), 6);
    QCOMPARE(Pass(Window), 7);

    Click(Window);
    QCOMPARE(Pass(Window), 8); // clicking alone stops nothing
    MoveTo(Window, 200, 300);
    QCOMPARE(Pass(Window), 8);
    QCOMPARE(Window.State.Command, CmdHold);
    MoveTo(Window, 200, 250);
    QCOMPARE(Pass(Window), 7);
    QCOMPARE(Pass(Window), 7);

    Click(Window);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
    QCOMPARE(Window.State.Delay, 10000.0);
    QCOMPARE(Pass(Window), 8);
    QCOMPARE(Window.State.RunForward, std::int16_t(1));
    QCOMPARE(Pass(Window), 9);
}

void TestControls::scrubInBackwardRun()
{
    KAV_Deredivaz Window;
    Ready(Window, 10);
    Window.State.Command = CmdStartReverse;
    QCOMPARE(Pass(Window), 8);
    Click(Window);
    QCOMPARE(Pass(Window), 7);
    Click(Window);
    QCOMPARE(Pass(Window), 6);
    QCOMPARE(Window.State.Command, CmdRun);
    QCOMPARE(Window.State.RunReverse, std::int16_t(1));
    QCOMPARE(Window.State.RunForward, std::int16_t(0));
}

void TestControls::lastYKeptAcrossScrubPeriods()
{
    KAV_Deredivaz Window;
    Click(Window);
    MoveTo(Window, 450, 256);
    QCOMPARE(Window.State.LastY, 10.0f);
    Click(Window);
    MoveTo(Window, 450, 50); // normal mode: LastY is not followed
    QCOMPARE(Window.State.LastY, 10.0f);
    Click(Window);
    MoveTo(Window, 450, 100);
    QCOMPARE(Window.State.Command, CmdStepBack);
}

// A key typed in scrub mode acts as usual until pointer motion stops it; the
// click that ends scrub mode puts back what was saved when it began.
void TestControls::keyInScrubMode()
{
    KAV_Deredivaz Window;
    Ready(Window, 0);
    Click(Window);
    SendText(Window, QStringLiteral("+"));
    QCOMPARE(Pass(Window), 2);
    QCOMPARE(Pass(Window), 3);
    MoveTo(Window, 10, 10);
    QCOMPARE(Pass(Window), 3);
    SendText(Window, QStringLiteral("-"));
    MoveTo(Window, 10, 20); // motion overwrites the key before the pass
    QCOMPARE(Pass(Window), 4);
    Click(Window);
    QCOMPARE(Window.State.Command, CmdRun);
    QCOMPARE(Window.State.RunForward, std::int16_t(0));
    QCOMPARE(Window.State.RunReverse, std::int16_t(0));
}

// A click while the frames load already switches scrub mode on; the loop start
// still writes its own Command and Delay over what motion left.
void TestControls::clickDuringLoading()
{
    KAV_Deredivaz Window;
    const QPointF At = AtClient(300, 300);
    Post(Window, NewMouse(Window, QEvent::MouseButtonPress, At, Qt::LeftButton, Qt::LeftButton));
    Post(Window, NewMouse(Window, QEvent::MouseButtonRelease, At, Qt::LeftButton));
    Post(Window, NewMouse(Window, QEvent::MouseMove, At));
    Window.LoadFrameSet();
    QCOMPARE(Window.State.ScrubMode, std::int16_t(1));
    QCOMPARE(Window.State.Command, CmdStepForward);
    QCOMPARE(Window.State.Delay, 10000.0);
    Window.StartPlayback();
    QCOMPARE(Window.State.ScrubMode, std::int16_t(1));
    QCOMPARE(Window.State.LastY, ScaleY(300));
    QCOMPARE(Window.State.Command, CmdRun);
    QCOMPARE(Window.State.Delay, 1'000'000.0);
}

void TestControls::clickNeedsPressAndReleaseOverTheArea()
{
    KAV_Deredivaz Window;
    // Released outside: no click.
    SendMouse(Window, QEvent::MouseButtonPress, AtClient(10, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(Window, QEvent::MouseButtonRelease, AtClient(-10, 10), Qt::LeftButton);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
    // The right button does not click.
    SendMouse(Window, QEvent::MouseButtonPress, AtClient(10, 10), Qt::RightButton, Qt::RightButton);
    SendMouse(Window, QEvent::MouseButtonRelease, AtClient(10, 10), Qt::RightButton);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
    // Pressed on the edge, released inside: no click.
    SendMouse(Window, QEvent::MouseButtonPress, QPointF(1, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(Window, QEvent::MouseButtonRelease, AtClient(10, 10), Qt::LeftButton);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
    Click(Window);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(1));
    Click(Window);
    QCOMPARE(Window.State.ScrubMode, std::int16_t(0));
}

// A reference model written from the transition table and the save/restore
// rules, driven side by side with the real window through thousands of keys,
// motions, clicks and passes.
void TestControls::modelAgreesOverRandomUse()
{
    struct Model {
        int Pos = 0;
        int Command = CmdRun;
        int Forward = 0, Reverse = 0;
        int Scrub = 0;
        int SavedCommand = 0, SavedForward = 0, SavedReverse = 0;
        float LastY = 0;
        double Delay = 0;
    } M;

    auto Pass = [&M] {
        // Moves per command from each run state: the transition table.
        const bool Pending = M.Command != CmdHold && M.Command != CmdRun;
        if (Pending) {
            const bool Flag = M.Forward || M.Reverse;
            int Move = 0;
            // clang-format off
            switch (M.Command) {
            case CmdStartReverse: Move = -2; M.Command = CmdRun; M.Reverse = 1; M.Forward = 0; break;
            case CmdStartForward: Move = +2; M.Command = CmdRun; M.Reverse = 0; M.Forward = 1; break;
            case CmdStepBack: Move = Flag ? 0 : -1; M.Command = CmdHold; M.Reverse = M.Forward = 0; break;
            case CmdStepForward: Move = Flag ? 0 : +1; M.Command = CmdHold; M.Reverse = M.Forward = 0; break;
            }
            // clang-format on
            M.Pos += Move;
        } else if (M.Command == CmdRun) {
            M.Pos += M.Reverse ? -1 : +1;
        }
        M.Pos = ((M.Pos % 18) + 18) % 18;
    };

    KAV_Deredivaz Window;
    Ready(Window, 0);
    QRandomGenerator Random(20261213);
    const QString Keys = QStringLiteral("-+,/* .a5=\u00e9");
    int Passes = 0;
    for (int Step = 0; Step < 12000; ++Step) {
        const int Kind = Random.bounded(10);
        if (Kind < 2) {
            const QChar Key = Keys.at(Random.bounded(Keys.size()));
            SendText(Window, QString(Key));
            // clang-format off
            switch (Key.unicode()) {
            case '-': M.Command = CmdStartReverse; break;
            case '+': case ',': M.Command = CmdStartForward; break;
            case '/': M.Command = CmdStepBack; break;
            case '*': case ' ': case '.': M.Command = CmdStepForward; break;
            default: break;
            }
            // clang-format on
        } else if (Kind < 5) {
            const int Column = Random.bounded(900), Row = Random.bounded(600);
            MoveTo(Window, Column, Row);
            const float X = ScaleX(Column), Y = ScaleY(Row);
            if (M.Scrub == 0) {
                M.Delay = static_cast<float>(static_cast<long double>(X) * 30 * Y);
            } else {
                M.Delay = 10000;
                M.Command = Y >= M.LastY ? CmdStepForward : CmdStepBack;
                M.LastY = Y;
            }
        } else if (Kind < 6) {
            Click(Window, Random.bounded(900), Random.bounded(600));
            if (M.Scrub == 0) {
                M.SavedCommand = M.Command;
                M.SavedForward = M.Forward;
                M.SavedReverse = M.Reverse;
                M.Scrub = 1;
            } else {
                M.Scrub = 0;
                M.Command = M.SavedCommand;
                M.Forward = M.SavedForward;
                M.Reverse = M.SavedReverse;
            }
        } else {
            // Keep the passes short: the pace itself is checked, not waited for.
            const double Pace = Window.State.Delay;
            QCOMPARE(Pace, M.Delay);
            Window.State.Delay = 0;
            Window.PlaybackPass();
            Window.State.Delay = Pace;
            Pass();
            ++Passes;
            const PlaybackState &S = Window.State;
            QVERIFY2(S.FramePos == M.Pos && S.Command == M.Command && S.RunForward == M.Forward
                         && S.RunReverse == M.Reverse && S.ScrubMode == M.Scrub && S.LastY == M.LastY,
                     qPrintable(QStringLiteral("step %1: window %2/%3/%4/%5/%6, model %7/%8/%9/%10/%11")
                                    .arg(Step)
                                    .arg(S.FramePos)
                                    .arg(S.Command)
                                    .arg(S.RunForward)
                                    .arg(S.RunReverse)
                                    .arg(S.ScrubMode)
                                    .arg(M.Pos)
                                    .arg(M.Command)
                                    .arg(M.Forward)
                                    .arg(M.Reverse)
                                    .arg(M.Scrub)));
            QCOMPARE(Window.Picture1Picture.cacheKey(), Window.Frames[M.Pos].cacheKey());
        }
    }
    QVERIFY(Passes > 3000);
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
