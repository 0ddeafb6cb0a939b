#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>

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

// Starts decoding the 18 frames into one block on worker threads, so that the
// decoding overlaps whatever this thread does meanwhile (the toolkit's start).
// The workers take the frames one at a time; each frame's pixels and outcome
// are written only by the thread that took it and read only after
// FinishFrameDecoding has joined every worker, so that join is the one hand-off
// between the threads.
void StartFrameDecoding();

// Decodes the frames that no worker has taken yet (all of them when no
// decoding was started), then joins the workers: from its return on, the
// calling thread is the only one of the program's own. Block receives the 18
// frames, frame n at Block + (n - 1) * DecodedFrameBytes in Format_RGB32.
// Returns why decoding failed (the lowest-numbered frame's reason), or an empty
// string. A later call starts afresh with a block of its own.
QString FinishFrameDecoding(std::shared_ptr<uchar> &Block);
