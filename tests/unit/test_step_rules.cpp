/*
 * Checks how ApplyStepRules moves the frame position and changes the run state, one call being one
 * pass. A steady state is set up, a command may be written over it, and the result of one or more
 * passes is compared with a table or a written-out list. Positions lie on a ring of FrameCount
 * frames, so moves past either end must wrap. The last two tests cover what a pass must leave
 * alone.
 */
#include "frames/frame_set.h"
#include "playback/playback_state.h"

#include <QTest>

namespace {

// The four steady states a pass can leave behind.
enum class Steady { StartupRun, ForwardRun, BackwardRun, Held };

// The run flags tell the three running states apart: all have CmdRun, and a start-up run has
// neither flag set, yet it advances like a forward run. Held also has both flags clear and differs
// from a start-up run only in Command.
PlaybackState Make(Steady State, int FramePos)
{
    PlaybackState S;
    S.FramePos = static_cast<std::int16_t>(FramePos);
    S.Command = State == Steady::Held ? CmdHold : CmdRun;
    S.RunForward = State == Steady::ForwardRun ? 1 : 0;
    S.RunReverse = State == Steady::BackwardRun ? 1 : 0;
    return S;
}

// Building the expected state from S's own FramePos keeps the position out of the comparison;
// callers check it separately.
bool Is(const PlaybackState &S, Steady State)
{
    const PlaybackState Expected = Make(State, S.FramePos);
    return S.Command == Expected.Command && S.RunForward == Expected.RunForward && S.RunReverse == Expected.RunReverse;
}

// FrameCount is added because % keeps the sign of a negative operand in C++: with 18 frames, -1 %
// 18 is -1, and -1 + 18 gives 17. The second % brings positions that were not negative back into
// range.
int Ring(int Position)
{
    return ((Position % FrameCount) + FrameCount) % FrameCount;
}

// Marks a row where no command is given. It is compared against but not stored in a PlaybackState,
// so it must differ from the real commands used in the tables.
constexpr std::int16_t NoCommand = 99;

} // namespace

// Needed for Steady to be a column type and to be fetched with QFETCH. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Steady)

class TestStepRules : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data();
    void transitions();
    void wrapOnFirstPass_data();
    void wrapOnFirstPass();
    void workedSequence();
    void holdNeverMoves();
    void touchesOnlyPositionCommandAndFlags();
};

void TestStepRules::transitions_data()
{
    QTest::addColumn<Steady>("Before");
    QTest::addColumn<std::int16_t>("Command");
    QTest::addColumn<int>("Move");
    QTest::addColumn<Steady>("After");
    QTest::addColumn<int>("Then");

    // Move is the displacement of the first pass, which consumes the command, and Then that of
    // each later pass. The field types match the column types, since QTest checks every streamed
    // value against its column.
    struct Row {
        const char *Name;
        Steady Before;
        std::int16_t Command;
        int Move;
        Steady After;
        int Then;
    };
    const Row Rows[] = {
        {"start-up run, none", Steady::StartupRun, NoCommand, +1, Steady::StartupRun, +1},
        {"start-up run, start reverse", Steady::StartupRun, CmdStartReverse, -2, Steady::BackwardRun, -1},
        {"start-up run, start forward", Steady::StartupRun, CmdStartForward, +2, Steady::ForwardRun, +1},
        {"start-up run, step back", Steady::StartupRun, CmdStepBack, -1, Steady::Held, 0},
        {"start-up run, step forward", Steady::StartupRun, CmdStepForward, +1, Steady::Held, 0},
        {"forward run, none", Steady::ForwardRun, NoCommand, +1, Steady::ForwardRun, +1},
        {"forward run, start reverse", Steady::ForwardRun, CmdStartReverse, -2, Steady::BackwardRun, -1},
        {"forward run, start forward", Steady::ForwardRun, CmdStartForward, +2, Steady::ForwardRun, +1},
        {"forward run, step back", Steady::ForwardRun, CmdStepBack, 0, Steady::Held, 0},
        {"forward run, step forward", Steady::ForwardRun, CmdStepForward, 0, Steady::Held, 0},
        {"backward run, none", Steady::BackwardRun, NoCommand, -1, Steady::BackwardRun, -1},
        {"backward run, start reverse", Steady::BackwardRun, CmdStartReverse, -2, Steady::BackwardRun, -1},
        {"backward run, start forward", Steady::BackwardRun, CmdStartForward, +2, Steady::ForwardRun, +1},
        {"backward run, step back", Steady::BackwardRun, CmdStepBack, 0, Steady::Held, 0},
        {"backward run, step forward", Steady::BackwardRun, CmdStepForward, 0, Steady::Held, 0},
        {"held, none", Steady::Held, NoCommand, 0, Steady::Held, 0},
        {"held, start reverse", Steady::Held, CmdStartReverse, -2, Steady::BackwardRun, -1},
        {"held, start forward", Steady::Held, CmdStartForward, +2, Steady::ForwardRun, +1},
        {"held, step back", Steady::Held, CmdStepBack, -1, Steady::Held, 0},
        {"held, step forward", Steady::Held, CmdStepForward, +1, Steady::Held, 0},
    };
    for (const Row &R : Rows)
        QTest::newRow(R.Name) << R.Before << R.Command << R.Move << R.After << R.Then;
}

// Every row from every position of the ring, so the wraps at 0 and 17 are
// covered for each command.
void TestStepRules::transitions()
{
    QFETCH(Steady, Before);
    QFETCH(std::int16_t, Command);
    QFETCH(int, Move);
    QFETCH(Steady, After);
    QFETCH(int, Then);

    // For a start-up run given CmdStartReverse at 1, the first pass goes to Ring(-1) = 17, and the
    // next three to 16, 15 and 14.
    for (int Start = 0; Start < FrameCount; ++Start) {
        PlaybackState S = Make(Before, Start);
        // Without a command, the one Make chose for the steady state stays in place.
        if (Command != NoCommand)
            S.Command = Command;
        ApplyStepRules(S);
        QCOMPARE(S.FramePos, Ring(Start + Move));
        // The start position goes into the message because one table row covers the whole ring.
        QVERIFY2(Is(S, After), qPrintable(QStringLiteral("from %1").arg(Start)));
        // Further passes show that a command acts once: after a step the position must stay put,
        // and after a start it must go on by one frame a pass.
        for (int Pass = 1; Pass <= 3; ++Pass) {
            ApplyStepRules(S);
            QCOMPARE(S.FramePos, Ring(Start + Move + Pass * Then));
            QVERIFY(Is(S, After));
        }
    }
}

void TestStepRules::wrapOnFirstPass_data()
{
    QTest::addColumn<Steady>("Before");
    QTest::addColumn<std::int16_t>("Command");
    QTest::addColumn<int>("From");
    QTest::addColumn<int>("To");

    // Targets are written as plain numbers, so these rows check the wrap without relying on Ring.
    // A start moves two frames, so from 17 it lands on 19 - 18 = 1. The last row stays at 17
    // because a step during a run only stops it.
    QTest::newRow("forward from 17") << Steady::StartupRun << NoCommand << 17 << 0;
    QTest::newRow("backward from 0") << Steady::BackwardRun << NoCommand << 0 << 17;
    QTest::newRow("start reverse at 1") << Steady::StartupRun << CmdStartReverse << 1 << 17;
    QTest::newRow("start reverse at 0") << Steady::StartupRun << CmdStartReverse << 0 << 16;
    QTest::newRow("start forward at 16") << Steady::StartupRun << CmdStartForward << 16 << 0;
    QTest::newRow("start forward at 17") << Steady::StartupRun << CmdStartForward << 17 << 1;
    QTest::newRow("step back from 0 while held") << Steady::Held << CmdStepBack << 0 << 17;
    QTest::newRow("step back from 17 in a backward run") << Steady::BackwardRun << CmdStepBack << 17 << 17;
}

void TestStepRules::wrapOnFirstPass()
{
    QFETCH(Steady, Before);
    QFETCH(std::int16_t, Command);
    QFETCH(int, From);
    QFETCH(int, To);

    PlaybackState S = Make(Before, From);
    if (Command != NoCommand)
        S.Command = Command;
    ApplyStepRules(S);
    QCOMPARE(int(S.FramePos), To);
}

void TestStepRules::workedSequence()
{
    PlaybackState S = Make(Steady::StartupRun, 0);
    QList<int> Shown;
    // Records the position after each pass, not before, so the starting 0 does not appear in the
    // list.
    auto Pass = [&](int Times) {
        for (int i = 0; i < Times; ++i) {
            ApplyStepRules(S);
            Shown << S.FramePos;
        }
    };
    Pass(5);
    S.Command = CmdStartReverse;
    Pass(6);
    S.Command = CmdStepBack;
    Pass(2);
    S.Command = CmdStepBack;
    Pass(1);
    S.Command = CmdStepForward;
    Pass(1);
    S.Command = CmdStartForward;
    Pass(4);
    // By group: 1 to 5 from the start-up run; 3, 2, 1, 0, 17, 16 in reverse; 16, 16 as the step
    // back only stops the run; 15 and 16 for single steps while held; then 0, 1, 2, 3, since
    // starting forward from 16 jumps two frames across the end.
    const QList<int> Expected{1, 2, 3, 4, 5, 3, 2, 1, 0, 17, 16, 16, 16, 15, 16, 0, 1, 2, 3};
    QCOMPARE(Shown, Expected);
}

void TestStepRules::holdNeverMoves()
{
    // Command is not set here, so the test also depends on a default PlaybackState being held.
    PlaybackState S;
    S.FramePos = 7;
    for (int i = 0; i < 100; ++i)
        ApplyStepRules(S);
    QCOMPARE(int(S.FramePos), 7);
    QCOMPARE(S.Command, CmdHold);
}

void TestStepRules::touchesOnlyPositionCommandAndFlags()
{
    PlaybackState S;
    S.Delay = 1234.5;
    S.SavedCommand = CmdStepBack;
    S.SavedRunForward = 1;
    S.SavedRunReverse = 1;
    S.ScrubMode = 1;
    S.LastY = 9.5f;
    // S is carried from one command to the next, so the step back meets a forward run and the step
    // forward a held state. The final CmdRun then acts with both run flags clear. FramePos,
    // Command and the run flags are expected to change and are not compared.
    for (std::int16_t Command : {CmdStartReverse, CmdStartForward, CmdStepBack, CmdStepForward, CmdRun}) {
        S.Command = Command;
        ApplyStepRules(S);
        QCOMPARE(S.Delay, 1234.5);
        QCOMPARE(S.SavedCommand, CmdStepBack);
        QCOMPARE(S.SavedRunForward, std::int16_t(1));
        QCOMPARE(S.SavedRunReverse, std::int16_t(1));
        QCOMPARE(S.ScrubMode, std::int16_t(1));
        QCOMPARE(S.LastY, 9.5f);
    }
}

QTEST_APPLESS_MAIN(TestStepRules)
#include "test_step_rules.moc"
