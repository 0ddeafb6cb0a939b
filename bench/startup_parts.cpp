// Splits start-up into its parts, each measured in a fresh process, since
// what start-up pays for is mostly first use: libraries loaded, memory
// touched for the first time.
//
//   bench_startup_parts touch    fresh memory the size of the 18 decoded
//                                frames, written once (no toolkit loaded)
//   bench_startup_parts decode   the 18 frames decoded into pictures that
//                                stay alive, as the holders keep them
//   bench_startup_parts window   the toolkit started, then the window built
//                                (which decodes the frames)
//
// Prints `name value unit` lines; minor page faults come from getrusage.

#include "frames/frame_set.h"
#include "window/main_window.h"

#include <QApplication>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

// Processor time (user and system) of this process so far: on a shared
// machine it shows how much of a part is the process's own work and how much
// is waiting for a processor.
double CpuMs()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3
           + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string Mode = argc > 1 ? argv[1] : "";
    if (Mode == "touch") {
        const std::size_t Size = std::size_t(FrameCount) * FrameWidth * FrameHeight * 4;
        const long Faults = MinorFaults();
        const double Cpu = CpuMs();
        const auto Start = Clock::now();
        auto *Block = static_cast<unsigned char *>(std::malloc(Size));
        std::memset(Block, 0xff, Size);
        const auto End = Clock::now();
        std::printf("touch_frames_memory_ms %.2f ms\n", Ms(Start, End));
        std::printf("touch_frames_memory_cpu_ms %.2f ms\n", CpuMs() - Cpu);
        std::printf("touch_frames_memory_faults %ld count\n", MinorFaults() - Faults);
        std::free(Block);
        return 0;
    }
    if (Mode == "decode") {
        std::array<QImage, FrameCount> Pictures;
        const long Faults = MinorFaults();
        const double Cpu = CpuMs();
        const auto Start = Clock::now();
        for (int n = 1; n <= FrameCount; ++n) {
            QString Error;
            Pictures[n - 1] = DecodeFrame(FrameBytes(n), Error);
            if (Pictures[n - 1].isNull()) {
                std::fprintf(stderr, "bench_startup_parts: frame %d: %s\n", n, qPrintable(Error));
                return 2;
            }
        }
        const auto End = Clock::now();
        std::printf("decode_18_cold_ms %.2f ms\n", Ms(Start, End));
        std::printf("decode_18_cold_cpu_ms %.2f ms\n", CpuMs() - Cpu);
        std::printf("decode_18_cold_faults %ld count\n", MinorFaults() - Faults);
        return 0;
    }
    if (Mode == "window") {
        static char Name[] = "bench_startup_parts";
        static char *QtArguments[] = {Name, nullptr};
        static int QtCount = 1;
        const auto Start = Clock::now();
        QApplication Application(QtCount, QtArguments);
        const auto Started = Clock::now();
        const long Faults = MinorFaults();
        const double Cpu = CpuMs();
        auto Window = std::make_unique<KAV_Deredivaz>();
        const auto Built = Clock::now();
        std::printf("toolkit_start_ms %.2f ms\n", Ms(Start, Started));
        std::printf("window_build_ms %.2f ms\n", Ms(Started, Built));
        std::printf("window_build_cpu_ms %.2f ms\n", CpuMs() - Cpu);
        std::printf("window_build_faults %ld count\n", MinorFaults() - Faults);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    std::fprintf(stderr, "usage: bench_startup_parts touch|decode|window\n");
    return 2;
}
