#pragma once

#include "kav_constants.h"

#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include <pthread.h>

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

// The decoding of the 18 frames into one block, the one state of it there is.
// Its threads, one for each processor the machine has (at most
// MaxDecodingThreads), start with it and take the frames in rising order, at
// a lower priority than the caller's; Finish decodes on the calling thread
// whatever they have not taken yet, then joins them, as does the end of the
// decoding: no thread outlives it. Each frame's pixels and outcome are written
// only by the thread that took it and read only after the join, so the join
// is the one hand-off between the threads.
class FrameDecoding
{
public:
    // Whether threads decode beside the caller, or Finish decodes every
    // frame itself (as it does when no thread can be had).
    enum class Thread { Start, None };

    explicit FrameDecoding(Thread Decoder = Thread::Start);
    ~FrameDecoding();
    FrameDecoding(const FrameDecoding &) = delete;
    FrameDecoding &operator=(const FrameDecoding &) = delete;

    // Decodes the frames that no thread has taken yet, then joins the
    // threads: from its return on, the calling thread is the only one of the
    // program's own. Block receives the 18 frames, frame n at
    // Block + (n - 1) * DecodedFrameBytes in Format_RGB32. Returns why
    // decoding failed (the lowest-numbered frame's reason), or an empty
    // string. A later call starts afresh with a block of its own.
    QString Finish(std::shared_ptr<uchar> &Block);

    // Waits until the threads have ended, having taken every frame they could.
    void JoinThreads();

    // How many threads started and have not been joined yet.
    int Threads() const { return Started; }

    // More threads than this would each add their stack and their decoder's
    // working memory to the address space the program needs, for no gain on
    // 18 frames.
    static constexpr int MaxDecodingThreads = 8;

private:
    void Prepare();
    QString DecodeFrames();
    static void *RunThread(void *Decoding);

    std::shared_ptr<uchar> FrameBlock;
    // The encoded frames, looked up before the threads start.
    std::array<QByteArrayView, FrameCount> Jpeg{};
    // The index of the next frame nobody has taken yet.
    std::atomic<int> NextFrame{0};
    // What became of each frame: set by the thread that took it.
    std::array<bool, FrameCount> FrameDecoded{};
    std::array<QString, FrameCount> FrameFailure;
    // Threads of the system's own, for their stack size.
    std::array<pthread_t, MaxDecodingThreads> DecodingThreads{};
    int Started = 0;
};
