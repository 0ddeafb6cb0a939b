// Parts of start-up, each timed in a fresh process, since what start-up pays
// for is mostly first use: libraries loaded, memory touched for the first time.
//
//   bench_startup_parts decode [REPEATS]
//       The 18 frames decoded as the program decodes them: a FrameDecoding
//       (its threads start with it) and its Finish on this thread, which
//       decodes what the threads have not taken and joins them. First in this
//       fresh process (cold), then REPEATS times more (warm: the libraries
//       loaded and their code paged in; each decoding still writes a block of
//       its own). Prints decode_18_cold_ms, decode_18_cold_page_faults (minor
//       faults, from getrusage) and a decode_18_warm_ms line a repeat.
//   bench_startup_parts toolkit
//       The QApplication constructed with nothing beside it. Prints
//       toolkit_alone_ms.
//
// Lines are `name value unit`.

#include "bench_app.h"
#include "frames/frame_set.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point From, Clock::time_point To)
{
    return std::chrono::duration<double, std::milli>(To - From).count();
}

long MinorFaults()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_minflt;
}

// One decoding of the 18 frames, start to the join; false if it failed.
bool DecodeOnce(double &Milliseconds)
{
    const auto Start = Clock::now();
    FrameDecoding Decoding;
    std::shared_ptr<uchar> Block;
    const QString Error = Decoding.Finish(Block);
    Milliseconds = Ms(Start, Clock::now());
    if (!Error.isEmpty()) {
        std::fprintf(stderr, "bench_startup_parts: %s\n", qPrintable(Error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) {
        const int Repeats = argc > 2 ? std::atoi(argv[2]) : 5;
        double Milliseconds = 0;
        const long Faults = MinorFaults();
        if (!DecodeOnce(Milliseconds))
            return 2;
        std::printf("decode_18_cold_ms %.3f ms\n", Milliseconds);
        std::printf("decode_18_cold_page_faults %ld count\n", MinorFaults() - Faults);
        for (int i = 0; i < Repeats; ++i) {
            if (!DecodeOnce(Milliseconds))
                return 2;
            std::printf("decode_18_warm_ms %.3f ms\n", Milliseconds);
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "toolkit") == 0) {
        const auto Start = Clock::now();
        BenchApplication Application;
        std::printf("toolkit_alone_ms %.3f ms\n", Ms(Start, Clock::now()));
        std::fflush(nullptr);
        std::_Exit(0);
    }
    std::fprintf(stderr, "usage: bench_startup_parts decode [REPEATS] | toolkit\n");
    return 2;
}
