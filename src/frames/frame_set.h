#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#if __has_include(<pthread.h>)
#include <pthread.h>
#else
#include <thread>
#endif

// One full cycle of the machine.
inline constexpr int FrameCount = 18;

// Every frame is one stereo pair of two 450 x 600 views side by side.
inline constexpr int FrameWidth = 900;
inline constexpr int FrameHeight = 600;

// Slot k shares the picture of frame k + 1 with its holder; filled once at the
// first activation and read-only afterwards.
using FrameTable = std::array<QPixmap, FrameCount>;

// Where frame n (1-based) travels inside the program.
QString FrameResource(int n);

// The encoded bytes of frame n as linked into the program; no copy is made.
QByteArrayView FrameBytes(int n);

// Decodes one baseline JPEG straight into a 900 x 600 picture in the display's
// native 32-bit format, so showing it never needs a conversion. On failure the
// result is null and Error says why.
QImage DecodeFrame(QByteArrayView Jpeg, QString &Error);

// Bytes of one decoded frame: FrameWidth x FrameHeight pixels of 32 bits in
// rows of FrameWidth * 4 bytes.
inline constexpr std::size_t DecodedFrameBytes = std::size_t(FrameWidth) * FrameHeight * 4;

// How many worker threads decode the frames while the toolkit starts: one per
// processor, up to a few, and none on a single processor, where a worker would
// only take turns with that start.
int DecodingWorkerCount();

// The decoding of the 18 frames into one block, the one state of it there is.
// Its workers start with it, take the frames one at a time and are joined by
// Finish at the latest, or when it ends: no worker outlives it. Each frame's
// pixels and outcome are written only by the thread that took it and read only
// after that join, so the join is the one hand-off between the threads.
class FrameDecoding
{
public:
    // Starts Workers threads (as many as it can get, up to MaxWorkers);
    // with none, Finish decodes every frame itself.
    explicit FrameDecoding(int Workers);
    ~FrameDecoding();
    FrameDecoding(const FrameDecoding &) = delete;
    FrameDecoding &operator=(const FrameDecoding &) = delete;

    // Decodes the frames that no worker has taken yet, then joins the
    // workers: from its return on, the calling thread is the only one of the
    // program's own. Block receives the 18 frames, frame n at
    // Block + (n - 1) * DecodedFrameBytes in Format_RGB32. Returns why
    // decoding failed (the lowest-numbered frame's reason), or an empty
    // string. A later call starts afresh with a block of its own.
    QString Finish(std::shared_ptr<uchar> &Block);

    // Enough for a machine with many cores to share 18 frames, few enough
    // that it does not start a crowd of threads for them.
    static constexpr int MaxWorkers = 8;

    // How many workers did start.
    int Started() const { return StartedWorkers; }

private:
    void Prepare();
    void DecodeFrames(int Slot);
    void JoinWorkers();
#if __has_include(<pthread.h>)
    bool MapStacks(int Workers);
#endif
    static void *RunWorker(void *Worker);

    std::shared_ptr<uchar> FrameBlock;
    // The encoded frames, looked up before the workers start.
    std::array<QByteArrayView, FrameCount> Jpeg{};
    // The index of the next frame nobody has taken yet.
    std::atomic<int> NextFrame{0};
    // What became of each frame: set by the thread that took it.
    std::array<bool, FrameCount> FrameDecoded{};
    std::array<QString, FrameCount> FrameFailure;
    // Why a decoder could not be set up: one slot per worker, the last for the
    // thread that finishes the decoding.
    std::array<QString, MaxWorkers + 1> DecoderFailure;
    // Each worker takes the next slot of DecoderFailure for its own.
    std::atomic<int> NextSlot{0};
#if __has_include(<pthread.h>)
    // Threads of the system's own, for their stack size: the default (the
    // stack limit, often 8 MiB) would make the address space the program
    // needs grow with the number of processors.
    std::array<pthread_t, MaxWorkers> Threads{};
    // The workers' stacks, one block of this object's own that goes when they
    // are joined: the C library would keep stacks it made for later threads,
    // and so keep the address space grown by the processor count.
    void *Stacks = nullptr;
    std::size_t StacksBytes = 0;
#else
    std::array<std::thread, MaxWorkers> Threads;
#endif
    int StartedWorkers = 0;
};
