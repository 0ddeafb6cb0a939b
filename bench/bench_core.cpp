// In-process figures: decoding, one count of the pacing wait, and the playback
// pass of the real window on whatever display the environment names (bench/run
// gives it an Xvfb screen). Every benchmark runs as several repetitions so that
// bench/run can take the median of the repetitions and show their spread; the
// machines are shared and a single run says little.
//
// Extra arguments are handed to Google Benchmark (e.g. --benchmark_out=FILE).

#include "frames/frame_set.h"
#include "playback/playback_loop.h"
#include "playing_window.h"
#include "window/main_window.h"

#include <QApplication>
#include <QFrame>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

KAV_Deredivaz *Window = nullptr;

// Counts per timed call of the busy wait: long enough that the call's own
// overhead vanishes, short enough for many repetitions.
constexpr double CountsPerCall = 99'999; // k = 0 .. 99,999

void DecodeAll(benchmark::State &State)
{
    for (auto _ : State) {
        for (int n = 1; n <= FrameCount; ++n) {
            QString Error;
            QImage Picture = DecodeFrame(FrameBytes(n), Error);
            if (Picture.isNull()) {
                State.SkipWithError("a frame does not decode");
                return;
            }
            benchmark::DoNotOptimize(Picture.constBits());
        }
    }
}

void Count(benchmark::State &State)
{
    std::uint64_t Mix = 1;
    std::int64_t Counts = 0;
    for (auto _ : State)
        Counts += BusyCount(CountsPerCall, Mix);
    benchmark::DoNotOptimize(Mix);
    State.counters["counts_per_iteration"] = static_cast<double>(Counts) / State.iterations();
}

// One pass of the loop exactly as the program runs it, at a given pace.
void Pass(benchmark::State &State, double Delay)
{
    Window->State.Delay = Delay;
    for (auto _ : State)
        Window->PlaybackPass();
}

// The repaint alone: what the toolkit spends to put a new frame on the screen,
// so the pass can be split into the program's part and the toolkit's part.
void PumpWithRepaint(benchmark::State &State)
{
    int Slot = 0;
    for (auto _ : State) {
        Slot = (Slot + 1) % FrameCount;
        Window->ShowPicture(Window->Frames[Slot]);
        Window->PumpEvents();
    }
}

// A pump with nothing to repaint.
void PumpIdle(benchmark::State &State)
{
    for (auto _ : State)
        Window->PumpEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    static char Name[] = "bench_core";
    static char *QtArguments[] = {Name, nullptr};
    static int QtCount = 1;
    QApplication Application(QtCount, QtArguments);

    auto Owned = std::make_unique<KAV_Deredivaz>();
    Window = Owned.get();
    if (!ShowPlayingWindow(*Window)) {
        std::fprintf(stderr, "bench_core: the window never became visible\n");
        return 2;
    }

    // clang-format off
    benchmark::RegisterBenchmark("decode_18", DecodeAll)
        ->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.3);
    benchmark::RegisterBenchmark("count_100k", Count)
        ->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.2);
    benchmark::RegisterBenchmark("pass_delay0", Pass, 0.0)
        ->Unit(benchmark::kMillisecond)->Repetitions(25)->MinTime(0.2);
    benchmark::RegisterBenchmark("pump_with_repaint", PumpWithRepaint)
        ->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.2);
    benchmark::RegisterBenchmark("pump_idle", PumpIdle)
        ->Unit(benchmark::kMillisecond)->Repetitions(15)->MinTime(0.2);
    // Paces the pointer sets: the slowest over the visible frame (its last
    // pixel) and one from the middle; and the start pace, meant to show 7 to
    // 10 frames a second.
    benchmark::RegisterBenchmark("pass_delay_10435", Pass, 10435.0)
        ->Unit(benchmark::kMillisecond)->Repetitions(11)->MinTime(0.2);
    benchmark::RegisterBenchmark("pass_delay_2232", Pass, 2232.0)
        ->Unit(benchmark::kMillisecond)->Repetitions(11)->MinTime(0.2);
    benchmark::RegisterBenchmark("pass_delay_1000000", Pass, 1'000'000.0)
        ->Unit(benchmark::kMillisecond)->Repetitions(7)->Iterations(3);
    // clang-format on

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // The window's close handler ends the process outright; skip tearing down.
    std::_Exit(0);
}
