#include "frame_analysis.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace frames {

int Picture::maxChannel(int x, int y) const
{
    const std::uint8_t* p = at(x, y);
    return std::max({ p[0], p[1], p[2] });
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::optional<Picture> decodeJpeg(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return std::nullopt;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    std::optional<Picture> result;
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colourspace) == 0) {
        Picture picture;
        picture.width = width;
        picture.height = height;
        picture.rgb.resize(std::size_t(width) * height * 3);
        if (tjDecompress2(handle, data, size, picture.rgb.data(), width, 0, height, TJPF_RGB, 0) == 0)
            result = std::move(picture);
    }
    tjDestroy(handle);
    return result;
}

Hue classify(const std::uint8_t* rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double hi = std::max({ r, g, b });
    const double lo = std::min({ r, g, b });
    if (hi < 50)
        return Hue::Other; // too dark to tell, or background
    const double saturation = (hi - lo) / hi;
    if (saturation < 0.12)
        return hi >= 120 ? Hue::LightGrey : Hue::Other;
    if (saturation < 0.45)
        return Hue::Other; // blends at edges between two colours
    double hue;
    if (hi == r)
        hue = 60.0 * (g - b) / (hi - lo);
    else if (hi == g)
        hue = 60.0 * (2.0 + (b - r) / (hi - lo));
    else
        hue = 60.0 * (4.0 + (r - g) / (hi - lo));
    if (hue < 0)
        hue += 360.0;
    if (hue >= 12 && hue < 40)
        return Hue::Orange;
    if (hue >= 45 && hue < 65)
        return saturation >= 0.65 ? Hue::Yellow : Hue::Other;
    if (hue >= 95 && hue < 160)
        return Hue::Green;
    if (hue >= 215 && hue < 250 && hi < 230)
        return Hue::DarkBlue;
    return Hue::Other;
}

const char* hueName(Hue hue)
{
    switch (hue) {
    case Hue::LightGrey: return "light grey";
    case Hue::Orange: return "orange";
    case Hue::Yellow: return "yellow";
    case Hue::Green: return "green";
    case Hue::DarkBlue: return "dark blue";
    case Hue::Other: break;
    }
    return "other";
}

void Box::add(int x, int y)
{
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
}

Box viewBox(const Picture& picture, Half half)
{
    Box box;
    const int x0 = halfOrigin(half);
    for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x0 + HalfWidth; ++x)
            if (picture.maxChannel(x, y) >= ContentLevel)
                box.add(x, y);
    return box;
}

Box hueBox(const Picture& picture, Half half, Hue hue)
{
    Box box;
    const int x0 = halfOrigin(half);
    for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x0 + HalfWidth; ++x)
            if (classify(picture.at(x, y)) == hue)
                box.add(x, y);
    return box;
}

Blob hueBlob(const Picture& picture, Half half, Hue hue)
{
    Blob blob;
    double sx = 0, sy = 0;
    const int x0 = halfOrigin(half);
    for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x0 + HalfWidth; ++x)
            if (classify(picture.at(x, y)) == hue) {
                sx += x;
                sy += y;
                ++blob.count;
            }
    if (blob.count)
        blob.centre = { sx / blob.count, sy / blob.count };
    return blob;
}

std::vector<int> rowProfile(const Picture& picture, Half half, Hue hue)
{
    std::vector<int> profile(std::size_t(picture.height));
    const int x0 = halfOrigin(half);
    for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x0 + HalfWidth; ++x)
            if (hue == Hue::Other ? picture.maxChannel(x, y) >= ContentLevel : classify(picture.at(x, y)) == hue)
                ++profile[std::size_t(y)];
    return profile;
}

int bestRowOffset(const std::vector<int>& a, const std::vector<int>& b, int reach)
{
    int best = 0;
    double bestError = std::numeric_limits<double>::max();
    const int rows = int(std::min(a.size(), b.size()));
    for (int offset = -reach; offset <= reach; ++offset) {
        double error = 0;
        int overlap = 0;
        for (int y = std::max(0, -offset); y < rows && y + offset < rows; ++y) {
            error += std::abs(a[std::size_t(y)] - b[std::size_t(y + offset)]);
            ++overlap;
        }
        error /= overlap;
        if (error < bestError) {
            bestError = error;
            best = offset;
        }
    }
    return best;
}

namespace {

std::vector<float> luma(const Picture& picture)
{
    std::vector<float> out(std::size_t(picture.width) * picture.height);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* p = &picture.rgb[i * 3];
        out[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    return out;
}

} // namespace

namespace {

// Sum of squared differences between the patch at (ax, top) and at (bx, top + rise).
float patchError(const std::vector<float>& y, int w, int ax, int bx, int top, int size, int rise = 0)
{
    float error = 0;
    for (int dy = 0; dy < size; ++dy) {
        const float* a = &y[std::size_t(top + dy) * w + ax];
        const float* b = &y[std::size_t(top + rise + dy) * w + bx];
        for (int dx = 0; dx < size; ++dx)
            error += (a[dx] - b[dx]) * (a[dx] - b[dx]);
    }
    return error;
}

struct Match {
    int at = -1;        // best column
    bool clear = false; // the best stands out from every column more than 2 away
};

// Best column in [from, to] for the patch at (x, top), searching along the row.
Match bestMatch(const std::vector<float>& y, int w, int x, int top, int size, int from, int to)
{
    constexpr float MaxError = 12.0f; // root mean square error of an accepted match
    constexpr float Distinct = 0.5f;  // best error against the best elsewhere
    std::vector<float> errors(std::size_t(to - from + 1));
    Match match;
    for (int c = from; c <= to; ++c) {
        errors[c - from] = patchError(y, w, x, c, top, size);
        if (match.at < 0 || errors[c - from] < errors[match.at - from])
            match.at = c;
    }
    if (match.at < 0)
        return match;
    const float best = errors[match.at - from];
    float elsewhere = std::numeric_limits<float>::max();
    for (int c = from; c <= to; ++c)
        if (std::abs(c - match.at) > 2)
            elsewhere = std::min(elsewhere, errors[c - from]);
    match.clear = std::sqrt(best / float(size * size)) <= MaxError && best < Distinct * elsewhere;
    return match;
}

} // namespace

std::vector<PatchMatch> matchPatches(const Picture& picture)
{
    constexpr int Patch = 13;          // side of a compared patch
    constexpr int Step = 5;            // spacing of the patches in the left half
    constexpr int MinShift = 330;      // the search covers well beyond the expected range
    constexpr int MaxShift = 600;
    constexpr int Reach = 3;           // rows and columns of the refinement round a match
    constexpr float MinSpread = 14.0f; // standard deviation that makes a patch textured

    const std::vector<float> y = luma(picture);
    const int w = picture.width;
    std::vector<PatchMatch> matches;
    for (int top = Reach; top + Patch + Reach <= picture.height; top += Step) {
        for (int left = 0; left + Patch <= HalfWidth; left += Step) {
            double sum = 0, sumSq = 0;
            for (int dy = 0; dy < Patch; ++dy)
                for (int dx = 0; dx < Patch; ++dx) {
                    const float v = y[std::size_t(top + dy) * w + left + dx];
                    sum += v;
                    sumSq += double(v) * v;
                }
            const double n = Patch * Patch;
            if (sumSq / n - (sum / n) * (sum / n) < MinSpread * MinSpread)
                continue;
            const int from = std::max(HalfWidth, left + MinShift);
            const int to = std::min(w - Patch, left + MaxShift);
            if (from > to)
                continue;
            const Match there = bestMatch(y, w, left, top, Patch, from, to);
            if (!there.clear)
                continue;
            // Repeated parts (four alike rods) can match the wrong twin; a
            // true match also leads back to where it came from.
            const Match back = bestMatch(y, w, there.at, top, Patch, 0, HalfWidth - Patch);
            if (!back.clear || std::abs(back.at - left) > 1)
                continue;
            // Then the best fit nearby, rows above and below included.
            PatchMatch match { there.at - left, 0 };
            float best = patchError(y, w, left, there.at, top, Patch);
            for (int rise = -Reach; rise <= Reach; ++rise)
                for (int c = std::max(HalfWidth, there.at - Reach); c <= std::min(w - Patch, there.at + Reach); ++c) {
                    const float error = patchError(y, w, left, c, top, Patch, rise);
                    if (error < best) {
                        best = error;
                        match = { c - left, rise };
                    }
                }
            matches.push_back(match);
        }
    }
    return matches;
}

int largestValue(const Picture& picture, int firstColumn, int lastColumn)
{
    int largest = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = firstColumn; x <= lastColumn; ++x)
            largest = std::max(largest, picture.maxChannel(x, y));
    return largest;
}

long strayPixels(const Picture& picture, int reach)
{
    const int w = picture.width, h = picture.height;
    // Chebyshev dilation of the view pixels, one direction at a time.
    std::vector<std::uint8_t> mask(std::size_t(w) * h), across(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[std::size_t(y) * w + x] = picture.maxChannel(x, y) >= ContentLevel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t any = 0;
            for (int k = std::max(0, x - reach); k <= std::min(w - 1, x + reach) && !any; ++k)
                any = mask[std::size_t(y) * w + k];
            across[std::size_t(y) * w + x] = any;
        }
    long stray = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t any = 0;
            for (int k = std::max(0, y - reach); k <= std::min(h - 1, y + reach) && !any; ++k)
                any = across[std::size_t(k) * w + x];
            if (!any && picture.maxChannel(x, y) != 0)
                ++stray;
        }
    return stray;
}

double meanDifference(const Picture& a, const Picture& b)
{
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return std::numeric_limits<double>::infinity();
    double total = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        total += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return total / double(a.rgb.size());
}

std::optional<Point> armEye(const Picture& picture, Half half)
{
    constexpr double RingReach = 26.0; // pixels round the ring's outer edge that count as the ring
    constexpr int Solid = 2;           // a bar pixel has only yellow within this many pixels
    const Blob pin = hueBlob(picture, half, Hue::DarkBlue);
    if (!pin.count)
        return std::nullopt;
    const int x0 = halfOrigin(half);
    // Only pixels inside a solid yellow area: the odd fleck on an orange part
    // can decode yellowish.
    auto solid = [&](int x, int y) {
        for (int dy = -Solid; dy <= Solid; ++dy)
            for (int dx = -Solid; dx <= Solid; ++dx) {
                const int u = x + dx, v = y + dy;
                if (u < x0 || u >= x0 + HalfWidth || v < 0 || v >= picture.height
                    || classify(picture.at(u, v)) != Hue::Yellow)
                    return false;
            }
        return true;
    };
    std::vector<Point> bar;
    for (int y = 0; y < picture.height; ++y)
        for (int x = x0; x < x0 + HalfWidth; ++x)
            if (solid(x, y))
                bar.push_back({ double(x), double(y) });
    if (bar.empty())
        return std::nullopt;
    const Point edge = *std::max_element(bar.begin(), bar.end(), [&](const Point& a, const Point& b) {
        return std::hypot(a.x - pin.centre.x, a.y - pin.centre.y) < std::hypot(b.x - pin.centre.x, b.y - pin.centre.y);
    });
    double sx = 0, sy = 0;
    int count = 0;
    for (const Point& p : bar)
        if (std::hypot(p.x - edge.x, p.y - edge.y) <= RingReach) {
            sx += p.x;
            sy += p.y;
            ++count;
        }
    return Point { sx / count, sy / count };
}

} // namespace frames
