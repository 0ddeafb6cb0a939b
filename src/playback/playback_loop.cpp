#include "playback_loop.h"

#include "window/main_window.h"

namespace {

// Knuth's MMIX linear congruential constants: cheap, full-period, and each
// round depends on the last, so the rounds cannot overlap or be vectorised.
constexpr std::uint64_t MixMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t MixIncrement = 1442695040888963407ULL;

#if defined(__GNUC__) || defined(__clang__)
// An empty barrier the compiler must assume reads and changes Value, so it can
// neither fold the rounds together nor drop them.
inline void KeepRound(std::uint64_t &Value)
{
    asm volatile("" : "+r"(Value));
}
#else
// Elsewhere the value goes through a volatile store and load, which the
// compiler must make in order, every round: slower, but never folded.
inline void KeepRound(std::uint64_t &Value)
{
    volatile std::uint64_t Kept = Value;
    Value = Kept;
}
#endif

inline std::uint64_t MixOnce(std::uint64_t Value)
{
    for (int Round = 0; Round < MixRoundsPerCount; ++Round) {
        Value = Value * MixMultiplier + MixIncrement;
        KeepRound(Value);
    }
    return Value;
}

} // namespace

std::int64_t BusyCount(double Limit, std::uint64_t &Mix)
{
    std::uint64_t Value = Mix;
    std::int64_t k = 0;
    for (; static_cast<double>(k) <= Limit; ++k)
        Value = MixOnce(Value);
    Mix = Value;
    return k;
}

void KAV_Deredivaz::StartPlayback()
{
    State.Command = CmdRun;
    State.Delay = StartPace;
}

void KAV_Deredivaz::PlaybackLoop()
{
    for (;;)
        PlaybackPass();
}

void KAV_Deredivaz::PlaybackPass()
{
    ApplyStepRules(State);
    const int Slot = State.FramePos;
    if (Slot < 0 || Slot >= FrameCount)
        StopWithError(QStringLiteral("frame position %1 lies outside the frame table").arg(Slot));
    ShowPicture(Frames[Slot]);
    PaceFrame();
}

void KAV_Deredivaz::PaceFrame()
{
    BusyCount(State.Delay, BusySink);
    PumpEvents();
}
