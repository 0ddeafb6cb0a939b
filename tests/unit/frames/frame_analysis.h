// Measurements on decoded frame pictures, shared by the frame tests.
#pragma once

#include "jpeg_file.h"
#include "kav_constants.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frames {

constexpr int HalfWidth = FrameWidth / 2;

struct Picture : RgbPicture {
    const std::uint8_t* At(int x, int y) const { return &Pixels[(std::size_t(y) * Width + x) * 3]; }
    int MaxChannel(int x, int y) const;
};

// Decodes the bytes of a JPEG file as the program would; nullopt when they
// are no JPEG.
std::optional<Picture> DecodePicture(const std::vector<std::uint8_t>& Bytes);

// The five named colours of the machine, told apart by hue and saturation.
enum class Hue { LightGrey, Orange, Yellow, Green, DarkBlue, Other };
Hue Classify(const std::uint8_t* Pixel);
const char* HueName(Hue Colour);

// The halves of a frame: left half = right eye's view, right half = left eye's.
enum class Half { Left, Right };
inline int HalfOrigin(Half Side)
{
    return Side == Half::Left ? 0 : HalfWidth;
}

// A pixel belongs to a view when its brightest channel reaches this; below
// it lies only the faint ringing that JPEG leaves next to edges.
constexpr int ContentLevel = 40;

struct Box {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1; // inclusive
    bool Empty() const { return Right < Left; }
    void Add(int x, int y);
    double CentreX() const { return 0.5 * (Left + Right); }
    double CentreY() const { return 0.5 * (Top + Bottom); }
};

// Bounding box of the view's pixels in one half, in frame coordinates.
Box ViewBox(const Picture& Frame, Half Side);
// Bounding box of one colour's pixels in one half, in frame coordinates.
Box HueBox(const Picture& Frame, Half Side, Hue Colour);

struct Point {
    double X = 0, Y = 0;
};
// Centroid and count of one colour's pixels in one half.
struct Blob {
    Point Centre;
    int Count = 0;
};
Blob HueBlob(const Picture& Frame, Half Side, Hue Colour);

// Pixels a row of one half holds of one colour (or, for Hue::Other, of
// the view at all), top row first.
std::vector<int> RowProfile(const Picture& Frame, Half Side, Hue Colour);
// The vertical offset in [-Reach, Reach] that best lays profile b onto
// profile a: b's row y + offset matches a's row y.
int BestRowOffset(const std::vector<int>& a, const std::vector<int>& b, int Reach);

// A piece of texture found in both halves: how far right (Shift) and how
// far down (Rise) it stands in the right half compared with the left half.
struct PatchMatch {
    int Shift = 0;
    int Rise = 0;
};
// One match per textured patch of the left half that finds a clear match on
// the same rows of the right half, refined over a few rows up and down.
std::vector<PatchMatch> MatchPatches(const Picture& Frame);

// Largest brightest-channel value in a range of columns over all rows.
int LargestValue(const Picture& Frame, int FirstColumn, int LastColumn);

// Pixels that lie farther than Reach from every view pixel and are not
// exactly black.
long StrayPixels(const Picture& Frame, int Reach);

// Mean absolute difference of two pictures over all channels.
double MeanDifference(const Picture& a, const Picture& b);

// Centre of the eye at the end of the green arm: the yellow bar's ring that
// lies farthest from the blue pin, in one half.
std::optional<Point> ArmEye(const Picture& Frame, Half Side);

} // namespace frames
