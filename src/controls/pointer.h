#pragma once

#include <cstdint>

// The drawing area's own scale: its 900 columns span this many units across
// (the single-precision value 0x416E1FFE) ...
inline constexpr float ScaleWidth = 14.8828106f;
inline constexpr float ScaleColumns = 900.0f;
// ... and each row is 1/25.6 of a unit down, exactly.
inline constexpr float ScaleRowUnit = 0.0390625f;

// Pace from position in normal mode: Delay = X * SpeedFactor * Y.
inline constexpr float SpeedFactor = 30.0f;
// Pace while scrubbing, short enough to follow the pointer closely.
inline constexpr std::int16_t ScrubPace = 10000;
// ScrubMode steps through 0, 1, 0, ... with each click.
inline constexpr std::int16_t ModeCount = 2;

// Mouse-button and modifier bits as the motion handler receives them.
inline constexpr std::int16_t ButtonLeft = 1;
inline constexpr std::int16_t ButtonRight = 2;
inline constexpr std::int16_t ButtonMiddle = 4;
inline constexpr std::int16_t ShiftKey = 1;
inline constexpr std::int16_t CtrlKey = 2;
inline constexpr std::int16_t AltKey = 4;

// Position of a client-area column and row in the drawing area's scale. Both
// are computed in single precision, in this order, so every pixel reports the
// same value on every machine.
float ScaleX(int Column);
float ScaleY(int Row);

// The normal-mode pace: the product formed exactly in double precision and
// rounded once to single precision.
float PaceFromPosition(float X, float Y);
