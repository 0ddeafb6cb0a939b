#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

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

// The 18 frames decoded into one block on worker threads, so that decoding
// can overlap whatever the constructing thread does meanwhile (the toolkit's
// start). Constructing it starts the workers; Join has the calling thread
// decode whatever frames no worker has taken yet, then joins the workers.
// Frames are handed out one at a time through an atomic counter; each frame's
// pixels and outcome are written only by the thread that took it, and read
// only after Join has joined every worker, so the join is the one hand-off of
// data between the threads. The destructor joins too: no worker outlives it.
class FrameDecoding
{
public:
    FrameDecoding();
    ~FrameDecoding();
    FrameDecoding(const FrameDecoding &) = delete;
    FrameDecoding &operator=(const FrameDecoding &) = delete;

    // Decodes the frames still untaken, then waits for the workers. Returns
    // why decoding failed (the lowest-numbered frame's reason), or an empty
    // string when all 18 frames are decoded.
    QString Join();

    // After a successful Join: frame n (1-based), FrameWidth x FrameHeight
    // pixels of Format_RGB32 in rows of FrameWidth * 4 bytes. The pixels live
    // as long as any copy of Block.
    uchar *Pixels(int n) const;
    const std::shared_ptr<uchar> &Block() const { return Owner; }

private:
    // Two workers: the machine this is made for has two cores.
    static constexpr int Workers = 2;

    // Takes frames in ascending order until none is left or one fails.
    // Decoder is the slot for a decoder's set-up failure: 0 .. Workers - 1 for
    // the workers, Workers for the joining thread.
    void Decode(int Decoder);

    std::shared_ptr<uchar> Owner;
    // The encoded frames, looked up before the workers start.
    std::array<QByteArrayView, FrameCount> Jpeg;
    // The index of the next frame nobody has taken yet.
    std::atomic<int> NextFrame{0};
    // What became of each frame: set by the thread that took it.
    std::array<bool, FrameCount> Decoded{};
    std::array<QString, FrameCount> Failure;
    // Why a decoder could not be set up, per thread.
    std::array<QString, Workers + 1> SetupFailure;
    std::array<std::thread, Workers> Threads;
    bool Joined = false;
};
