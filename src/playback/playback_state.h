#pragma once

#include <cstdint>

// Codes a handler leaves in PlaybackState::Command for the next pass to act on.
inline constexpr std::int16_t CmdHold = 0;
inline constexpr std::int16_t CmdRun = 1;
inline constexpr std::int16_t CmdStepForward = 2;
inline constexpr std::int16_t CmdStartForward = 3;
inline constexpr std::int16_t CmdStartReverse = -1;
inline constexpr std::int16_t CmdStepBack = -2;

// Everything the animation needs to know between two passes. Handlers write it,
// the step rules move it; nothing ever resets it.
struct PlaybackState {
    // Counts of the pacing wait. Only whole numbers and single-precision values
    // are ever stored, and a double holds both exactly.
    double Delay = 0;
    std::int16_t FramePos = 0;
    std::int16_t RunReverse = 0;
    std::int16_t RunForward = 0;
    std::int16_t Command = CmdHold;
    std::int16_t SavedRunReverse = 0;
    std::int16_t SavedRunForward = 0;
    std::int16_t SavedCommand = CmdHold;
    std::int16_t ScrubMode = 0;
    float LastY = 0;
};

// Moves FramePos once per pass according to the pending command and run flags.
void ApplyStepRules(PlaybackState &State);
