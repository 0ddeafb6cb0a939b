#include "playback_state.h"

#include "frames/frame_set.h"

namespace {

// A step back adds one short of a full turn so that no sum is ever negative.
constexpr int StepBack = FrameCount - 1;

std::int16_t Ring(int Sum)
{
    return static_cast<std::int16_t>(Sum % FrameCount);
}

} // namespace

// The six rules are separate tests on purpose: each sees what the earlier ones
// left, and the order is what makes a start command move two frames and a step
// cancel against a running flag.
void ApplyStepRules(PlaybackState &State)
{
    if (State.Command == CmdStartReverse) {
        State.FramePos = Ring(State.FramePos + StepBack);
        State.RunForward = 0;
        State.RunReverse = 1;
        State.Command = CmdRun;
    }
    if (State.Command == CmdStartForward) {
        State.FramePos = Ring(State.FramePos + 1);
        State.RunReverse = 0;
        State.RunForward = 1;
        State.Command = CmdRun;
    }
    if (State.Command == CmdStepBack) {
        State.FramePos = Ring(State.FramePos + StepBack + State.RunReverse + State.RunForward);
        State.RunForward = 0;
        State.RunReverse = 0;
        State.Command = CmdHold;
    }
    if (State.Command == CmdStepForward) {
        State.FramePos = Ring(State.FramePos + 1 - State.RunReverse - State.RunForward);
        State.RunForward = 0;
        State.RunReverse = 0;
        State.Command = CmdHold;
    }
    if (State.Command != CmdHold && State.RunReverse == 0)
        State.FramePos = Ring(State.FramePos + State.Command);
    if (State.RunReverse == 1)
        State.FramePos = Ring(State.FramePos + StepBack);
}
