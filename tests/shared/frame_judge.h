#pragma once

// The one judge of whether a picture taken from the screen shows one of the
// program's frames, for the frame helper of the end-to-end checks and the
// start-up benchmark alike, so that a check and a figure cannot disagree on
// what counts as "shown". Plain C++, without the toolkit: neither of them
// links Qt.

#include "kav_constants.h"

#include <algorithm>

// The largest difference in one channel still counted as the same pixel: the
// screen's pixel may come from another decoder's rounding, or from a display
// server that widens fewer bits a channel back to eight, and either moves a
// channel by a few units; a different picture moves most pixels far more.
inline constexpr int SamePixelTolerance = 24;

// Whether two pixels, three channels each in the same order, count as the same.
inline bool SamePixel(const unsigned char *A, const unsigned char *B)
{
    for (int c = 0; c < 3; ++c)
        if (std::max(A[c], B[c]) - std::min(A[c], B[c]) > SamePixelTolerance)
            return false;
    return true;
}

// Counts for a whole frame compared; a comparison of more or fewer pixels
// (a grid of them, a few rows, a frame partly off the screen) scales them.
// The best frame may still differ in a sliver of its pixels: a cursor over
// the window, or a decoder's rounding that carries a channel past the
// tolerance here and there.
inline constexpr long ClearBadPixels = long(FrameWidth) * FrameHeight / 500;
// The runner-up must differ in far more: the frames of one cycle all differ
// from each other in many more pixels than this, and in several times the
// pixels the best one does.
inline constexpr long RunnerUpBadPixels = 2000;
inline constexpr double RunnerUpOverBest = 5.0;

// The part of a whole frame's pixels that Compared pixels are: the counts
// above scale by it.
inline double ShareOfFrame(long Compared)
{
    return double(Compared) / (double(FrameWidth) * FrameHeight);
}

// Whether the nearest frame stands apart from the runner-up, however many of
// its own pixels differ: Bad pixels of Compared differ from it (SamePixel),
// SecondBad from the runner-up. A foreign picture (an empty window, a dialog
// over it, channels in the wrong order) is about as far from every frame, and
// a repaint caught half-way about as near to two of them.
inline bool StandsApart(long Bad, long SecondBad, long Compared)
{
    return double(SecondBad)
           >= std::max(double(RunnerUpBadPixels) * ShareOfFrame(Compared), RunnerUpOverBest * double(Bad));
}

// Whether a picture clearly shows its nearest frame: it stands apart, and
// differs from it in no more than a sliver of its pixels. Anything else is
// taken for no frame at all rather than for the nearest one.
inline bool ClearMatch(long Bad, long SecondBad, long Compared)
{
    return double(Bad) <= double(ClearBadPixels) * ShareOfFrame(Compared) && StandsApart(Bad, SecondBad, Compared);
}
