// Measurements on decoded frame pictures, shared by the frame tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frames {

constexpr int FrameCount = 18;
constexpr int Width = 900;
constexpr int Height = 600;
constexpr int HalfWidth = Width / 2;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // rows top to bottom, 3 bytes a pixel

    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
    int maxChannel(int x, int y) const;
};

// The JPEG file's bytes; empty when the file cannot be read.
std::vector<std::uint8_t> readFile(const std::string& path);
// Decodes with libjpeg-turbo's defaults; nullopt when the bytes are no JPEG.
std::optional<Picture> decodeJpeg(const std::vector<std::uint8_t>& bytes);

// The five named colours of the machine, told apart by hue and saturation.
enum class Hue { LightGrey, Orange, Yellow, Green, DarkBlue, Other };
Hue classify(const std::uint8_t* rgb);
const char* hueName(Hue hue);

// The halves of a frame: left half = right eye's view, right half = left eye's.
enum class Half { Left, Right };
inline int halfOrigin(Half half) { return half == Half::Left ? 0 : HalfWidth; }

// A pixel belongs to a view when its brightest channel reaches this; below
// it lies only the faint ringing that JPEG leaves next to edges.
constexpr int ContentLevel = 40;

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < left; }
    void add(int x, int y);
    double centreX() const { return 0.5 * (left + right); }
    double centreY() const { return 0.5 * (top + bottom); }
};

// Bounding box of the view's pixels in one half, in frame coordinates.
Box viewBox(const Picture& picture, Half half);
// Bounding box of one colour's pixels in one half, in frame coordinates.
Box hueBox(const Picture& picture, Half half, Hue hue);

struct Point {
    double x = 0, y = 0;
};
// Centroid and count of one colour's pixels in one half.
struct Blob {
    Point centre;
    int count = 0;
};
Blob hueBlob(const Picture& picture, Half half, Hue hue);

// Pixels a row of one half holds of one colour (or, for Hue::Other, of
// the view at all), top row first.
std::vector<int> rowProfile(const Picture& picture, Half half, Hue hue);
// The vertical offset in [-reach, reach] that best lays profile b onto
// profile a: b's row y + offset matches a's row y.
int bestRowOffset(const std::vector<int>& a, const std::vector<int>& b, int reach);

// A piece of texture found in both halves: how far right (shift) and how
// far down (rise) it stands in the right half compared with the left half.
struct PatchMatch {
    int shift = 0;
    int rise = 0;
};
// One match per textured patch of the left half that finds a clear match on
// the same rows of the right half, refined over a few rows up and down.
std::vector<PatchMatch> matchPatches(const Picture& picture);

// Largest brightest-channel value in a range of columns over all rows.
int largestValue(const Picture& picture, int firstColumn, int lastColumn);

// Pixels that lie farther than `reach` from every view pixel and are not
// exactly black.
long strayPixels(const Picture& picture, int reach);

// Mean absolute difference of two pictures over all channels.
double meanDifference(const Picture& a, const Picture& b);

// Centre of the eye at the end of the green arm: the yellow bar's ring that
// lies farthest from the blue pin, in one half.
std::optional<Point> armEye(const Picture& picture, Half half);

} // namespace frames
