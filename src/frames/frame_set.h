#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>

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
