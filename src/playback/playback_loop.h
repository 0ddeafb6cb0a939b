#pragma once

#include <cstdint>

// Counts of the pacing wait from the loop start until the pointer first moves.
inline constexpr std::int32_t StartPace = 1'000'000;

// Dependent multiply-adds that make up one count of the pacing wait: enough
// that the start pace shows a few frames a second, few enough that a key or a
// close request is seen promptly even before the pointer sets a faster pace.
inline constexpr int MixRoundsPerCount = 100;

// Counts k = 0, 1, 2, ... while k is not greater than Limit, doing a fixed
// amount of real work for each count. Returns the number of counts made:
// floor(Limit) + 1 for a Limit of 0 or more, none for a negative one. Mix
// carries the work's result out so that no optimiser can remove it.
std::int64_t BusyCount(double Limit, std::uint64_t &Mix);
