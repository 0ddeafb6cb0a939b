/*
 * Measures decoded frames that hold two views side by side. Pixels are sorted into a few hues or
 * tested for brightness, and boxes, centres and row counts for one half are built from that. A
 * second group works on grey values and pairs textured patches of the left half with their places
 * in the right half, giving the shift between the views. The rest looks at whole frames, for stray
 * light outside the views and for the difference between two pictures. The functions share no
 * state; each scans the picture it is given.
 */
#include "frame_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace frames {

// The largest channel rather than a weighted grey, so that a pure blue pixel counts as being as
// bright as a white one of the same value.
int Picture::MaxChannel(int x, int y) const
{
    const std::uint8_t* p = At(x, y);
    return std::max({p[0], p[1], p[2]});
}

// The decoder's reason is dropped here; the caller learns just that there is no picture.
std::optional<Picture> DecodePicture(const std::vector<std::uint8_t>& Bytes)
{
    Picture Decoded;
    std::string Error;
    if (!DecodeJpeg(Bytes, Decoded, Error))
        return std::nullopt;
    return Decoded;
}

// Works out value, saturation and hue angle by hand, rejecting in that order. For (200, 100, 20)
// the saturation is 180 / 200 = 0.9 and the angle 60 * 80 / 180 = 26.7 degrees, so orange. Angles
// in the gaps between the ranges, such as 42 or 80, come out as Other, which keeps doubtful pixels
// out of every named hue.
Hue Classify(const std::uint8_t* Pixel)
{
    const double r = Pixel[0], g = Pixel[1], b = Pixel[2];
    const double Hi = std::max({r, g, b});
    const double Lo = std::min({r, g, b});
    // This also keeps black, where Hi is 0, away from the division below.
    if (Hi < 50)
        return Hue::Other; // too dark to tell, or background
    const double Saturation = (Hi - Lo) / Hi;
    if (Saturation < 0.12)
        return Hi >= 120 ? Hue::LightGrey : Hue::Other;
    if (Saturation < 0.45)
        return Hue::Other; // blends at edges between two colours
    // Hi and Lo differ by at least 0.45 * Hi from here on, so none of the divisions is by zero.
    double Colour;
    if (Hi == r)
        Colour = 60.0 * (g - b) / (Hi - Lo);
    else if (Hi == g)
        Colour = 60.0 * (2.0 + (b - r) / (Hi - Lo));
    else
        Colour = 60.0 * (4.0 + (r - g) / (Hi - Lo));
    // Reds leaning to blue come out negative: (200, 20, 60) gives -13.3, which becomes 346.7.
    if (Colour < 0)
        Colour += 360.0;
    if (Colour >= 12 && Colour < 40)
        return Hue::Orange;
    if (Colour >= 45 && Colour < 65)
        return Saturation >= 0.65 ? Hue::Yellow : Hue::Other;
    if (Colour >= 95 && Colour < 160)
        return Hue::Green;
    if (Colour >= 215 && Colour < 250 && Hi < 230)
        return Hue::DarkBlue;
    return Hue::Other;
}

const char* HueName(Hue Colour)
{
    switch (Colour) {
    case Hue::LightGrey:
        return "light grey";
    case Hue::Orange:
        return "orange";
    case Hue::Yellow:
        return "yellow";
    case Hue::Green:
        return "green";
    case Hue::DarkBlue:
        return "dark blue";
    case Hue::Other:
        break;
    }
    return "other";
}

// The edges are inclusive: Right and Bottom are the column and row of the last pixel, not one past
// it.
void Box::Add(int x, int y)
{
    Left = std::min(Left, x);
    Right = std::max(Right, x);
    Top = std::min(Top, y);
    Bottom = std::max(Bottom, y);
}

// When no pixel of the half reaches ContentLevel, the box is returned as constructed. The frame
// must be wide enough to hold the whole half.
Box ViewBox(const Picture& Frame, Half Side)
{
    Box Bounds;
    const int X0 = HalfOrigin(Side);
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = X0; x < X0 + HalfWidth; ++x)
            if (Frame.MaxChannel(x, y) >= ContentLevel)
                Bounds.Add(x, y);
    return Bounds;
}

Box HueBox(const Picture& Frame, Half Side, Hue Colour)
{
    Box Bounds;
    const int X0 = HalfOrigin(Side);
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = X0; x < X0 + HalfWidth; ++x)
            if (Classify(Frame.At(x, y)) == Colour)
                Bounds.Add(x, y);
    return Bounds;
}

// The centre is the plain mean of the matching pixels' coordinates. It is set only when something
// matched, so look at Count before using it, as ArmEye does.
Blob HueBlob(const Picture& Frame, Half Side, Hue Colour)
{
    Blob Found;
    double Sx = 0, Sy = 0;
    const int X0 = HalfOrigin(Side);
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = X0; x < X0 + HalfWidth; ++x)
            if (Classify(Frame.At(x, y)) == Colour) {
                Sx += x;
                Sy += y;
                ++Found.Count;
            }
    if (Found.Count)
        Found.Centre = {Sx / Found.Count, Sy / Found.Count};
    return Found;
}

// Hue::Other works as a wildcard here: it counts every pixel of at least ContentLevel, whatever
// its hue, and not those that Classify calls Other.
std::vector<int> RowProfile(const Picture& Frame, Half Side, Hue Colour)
{
    std::vector<int> Profile(std::size_t(Frame.Height));
    const int X0 = HalfOrigin(Side);
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = X0; x < X0 + HalfWidth; ++x)
            if (Colour == Hue::Other ? Frame.MaxChannel(x, y) >= ContentLevel : Classify(Frame.At(x, y)) == Colour)
                ++Profile[std::size_t(y)];
    return Profile;
}

// A positive result means that the content of b lies that many rows lower than in a. With a = {0,
// 5, 0, 0} and b = {0, 0, 5, 0}, offset 1 compares 5 with 5 and wins with error 0. On a tie the
// smaller offset stays, since a later one must be strictly better.
int BestRowOffset(const std::vector<int>& a, const std::vector<int>& b, int Reach)
{
    int Best = 0;
    double BestError = std::numeric_limits<double>::max();
    const int Rows = int(std::min(a.size(), b.size()));
    for (int Offset = -Reach; Offset <= Reach; ++Offset) {
        double Error = 0;
        int Overlap = 0;
        // Starting at -Offset for negative offsets keeps y + Offset from going below row 0.
        for (int y = std::max(0, -Offset); y < Rows && y + Offset < Rows; ++y) {
            Error += std::abs(a[std::size_t(y)] - b[std::size_t(y + Offset)]);
            ++Overlap;
        }
        // The mean, not the sum, or large offsets would win merely by overlapping in fewer rows.
        // An offset without overlap gives 0 / 0, and a NaN never compares as less, so it cannot be
        // chosen.
        Error /= Overlap;
        if (Error < BestError) {
            BestError = Error;
            Best = Offset;
        }
    }
    return Best;
}

namespace {

std::vector<float> Luma(const Picture& Frame)
{
    std::vector<float> Out(std::size_t(Frame.Width) * Frame.Height);
    for (std::size_t i = 0; i < Out.size(); ++i) {
        const std::uint8_t* p = &Frame.Pixels[i * 3];
        Out[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    return Out;
}

} // namespace

namespace {

// Sum of squared differences between the patch at (Ax, Top) and at (Bx, Top + Rise).
float PatchError(const std::vector<float>& y, int w, int Ax, int Bx, int Top, int Size, int Rise = 0)
{
    // Nothing is checked against the picture's edges here; callers choose positions at which both
    // patches lie wholly inside.
    float Error = 0;
    for (int Dy = 0; Dy < Size; ++Dy) {
        const float* a = &y[std::size_t(Top + Dy) * w + Ax];
        const float* b = &y[std::size_t(Top + Rise + Dy) * w + Bx];
        for (int Dx = 0; Dx < Size; ++Dx)
            Error += (a[Dx] - b[Dx]) * (a[Dx] - b[Dx]);
    }
    return Error;
}

struct Match {
    int At = -1;        // best column
    bool Clear = false; // the best stands out from every column more than 2 away
};

// Best column in [From, To] for the patch at (x, Top), searching along the row.
Match BestMatch(const std::vector<float>& y, int w, int x, int Top, int Size, int From, int To)
{
    constexpr float MaxError = 12.0f; // root mean square error of an accepted match
    constexpr float Distinct = 0.5f;  // best error against the best elsewhere
    // Errors[i] belongs to column From + i.
    std::vector<float> Errors(std::size_t(To - From + 1));
    Match Found;
    for (int c = From; c <= To; ++c) {
        Errors[c - From] = PatchError(y, w, x, c, Top, Size);
        if (Found.At < 0 || Errors[c - From] < Errors[Found.At - From])
            Found.At = c;
    }
    if (Found.At < 0)
        return Found;
    const float Best = Errors[Found.At - From];
    // Columns within 2 of the best are left out, because a true match fits nearly as well right
    // beside itself. If the range holds no others, this stays at the maximum and the comparison
    // with it passes.
    float Elsewhere = std::numeric_limits<float>::max();
    for (int c = From; c <= To; ++c)
        if (std::abs(c - Found.At) > 2)
            Elsewhere = std::min(Elsewhere, Errors[c - From]);
    // For a patch of side 13 the first test allows a squared error of up to 12 * 12 * 169 = 24336.
    // The second wants less than half the best error elsewhere, so a best of 8000 needs more than
    // 16000 there.
    Found.Clear = std::sqrt(Best / float(Size * Size)) <= MaxError && Best < Distinct * Elsewhere;
    return Found;
}

} // namespace

// Each patch of the left half must pass in turn: enough texture, a clear match along the same row,
// and a clear match back. What remains is refined by a few pixels and recorded as column shift and
// rise. Patches that fail leave no entry, so the result may be empty.
std::vector<PatchMatch> MatchPatches(const Picture& Frame)
{
    constexpr int Patch = 13;     // side of a compared patch
    constexpr int Step = 5;       // spacing of the patches in the left half
    constexpr int MinShift = 330; // the search covers well beyond the expected range
    constexpr int MaxShift = 600;
    constexpr int Reach = 3;           // rows and columns of the refinement round a match
    constexpr float MinSpread = 14.0f; // standard deviation that makes a patch textured

    const std::vector<float> y = Luma(Frame);
    const int w = Frame.Width;
    std::vector<PatchMatch> Matches;
    // The margin of Reach rows above and below lets the refinement move a patch up or down by 3
    // without leaving the picture.
    for (int Top = Reach; Top + Patch + Reach <= Frame.Height; Top += Step) {
        for (int Left = 0; Left + Patch <= HalfWidth; Left += Step) {
            double Sum = 0, SumSq = 0;
            for (int Dy = 0; Dy < Patch; ++Dy)
                for (int Dx = 0; Dx < Patch; ++Dx) {
                    const float v = y[std::size_t(Top + Dy) * w + Left + Dx];
                    Sum += v;
                    SumSq += double(v) * v;
                }
            const double n = Patch * Patch;
            // Variance as the mean square less the squared mean, against 14 * 14 = 196. A flat
            // patch would fit almost anywhere.
            if (SumSq / n - (Sum / n) * (Sum / n) < MinSpread * MinSpread)
                continue;
            // For Left = 20 the shifts span columns 350 to 620, trimmed so that the patch starts
            // in the right half and ends inside the frame.
            const int From = std::max(HalfWidth, Left + MinShift);
            const int To = std::min(w - Patch, Left + MaxShift);
            if (From > To)
                continue;
            const Match There = BestMatch(y, w, Left, Top, Patch, From, To);
            if (!There.Clear)
                continue;
            // Repeated parts (four alike rods) can match the wrong twin; a
            // true match also leads back to where it came from.
            const Match Back = BestMatch(y, w, There.At, Top, Patch, 0, HalfWidth - Patch);
            if (!Back.Clear || std::abs(Back.At - Left) > 1)
                continue;
            // Then the best fit nearby, rows above and below included.
            PatchMatch Found{There.At - Left, 0};
            // Starting from the error of the unrefined match means that a neighbour must be
            // strictly better to replace it. A positive Rise puts the patch lower in the right
            // half.
            float Best = PatchError(y, w, Left, There.At, Top, Patch);
            for (int Rise = -Reach; Rise <= Reach; ++Rise)
                for (int c = std::max(HalfWidth, There.At - Reach); c <= std::min(w - Patch, There.At + Reach); ++c) {
                    const float Error = PatchError(y, w, Left, c, Top, Patch, Rise);
                    if (Error < Best) {
                        Best = Error;
                        Found = {c - Left, Rise};
                    }
                }
            Matches.push_back(Found);
        }
    }
    return Matches;
}

// Both columns are inclusive. An empty range gives 0.
int LargestValue(const Picture& Frame, int FirstColumn, int LastColumn)
{
    int Largest = 0;
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = FirstColumn; x <= LastColumn; ++x)
            Largest = std::max(Largest, Frame.MaxChannel(x, y));
    return Largest;
}

// Counts pixels that are not fully black and lie more than Reach away from every view pixel. With
// Reach 2, a lone view pixel at (10, 10) covers columns 8 to 12 of rows 8 to 12, so a value of 1
// at (13, 10) is stray.
long StrayPixels(const Picture& Frame, int Reach)
{
    const int w = Frame.Width, h = Frame.Height;
    // Chebyshev dilation of the view pixels, one direction at a time.
    std::vector<std::uint8_t> Mask(std::size_t(w) * h), Across(Mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Mask[std::size_t(y) * w + x] = Frame.MaxChannel(x, y) >= ContentLevel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t Any = 0;
            for (int k = std::max(0, x - Reach); k <= std::min(w - 1, x + Reach) && !Any; ++k)
                Any = Mask[std::size_t(y) * w + k];
            Across[std::size_t(y) * w + x] = Any;
        }
    long Stray = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Growing the already widened rows up and down completes the square; reading Mask here
            // instead would give just a vertical strip.
            std::uint8_t Any = 0;
            for (int k = std::max(0, y - Reach); k <= std::min(h - 1, y + Reach) && !Any; ++k)
                Any = Across[std::size_t(k) * w + x];
            if (!Any && Frame.MaxChannel(x, y) != 0)
                ++Stray;
        }
    return Stray;
}

// The mean absolute difference per channel value, from 0 to 255. Pictures that cannot be compared
// give infinity, so they fail any upper limit.
double MeanDifference(const Picture& a, const Picture& b)
{
    if (a.Pixels.size() != b.Pixels.size() || a.Pixels.empty())
        return std::numeric_limits<double>::infinity();
    double Total = 0;
    for (std::size_t i = 0; i < a.Pixels.size(); ++i)
        Total += std::abs(int(a.Pixels[i]) - int(b.Pixels[i]));
    return Total / double(a.Pixels.size());
}

// Takes the solid yellow pixel farthest from the dark blue centre, which lies on the outer rim,
// then averages the solid yellow pixels around it to get from the rim to the middle. Without any
// dark blue or solid yellow there is no answer.
std::optional<Point> ArmEye(const Picture& Frame, Half Side)
{
    constexpr double RingReach = 26.0; // pixels round the ring's outer edge that count as the ring
    constexpr int Solid = 2;           // a bar pixel has only yellow within this many pixels
    const Blob Pin = HueBlob(Frame, Side, Hue::DarkBlue);
    if (!Pin.Count)
        return std::nullopt;
    const int X0 = HalfOrigin(Side);
    // Only pixels inside a solid yellow area: the odd fleck on an orange part
    // can decode yellowish.
    auto IsSolid = [&](int x, int y) {
        for (int Dy = -Solid; Dy <= Solid; ++Dy)
            for (int Dx = -Solid; Dx <= Solid; ++Dx) {
                const int u = x + Dx, v = y + Dy;
                // The bounds come first, so At is never asked for a pixel outside the half. Pixels
                // within 2 of its border therefore never count as solid.
                if (u < X0 || u >= X0 + HalfWidth || v < 0 || v >= Frame.Height
                    || Classify(Frame.At(u, v)) != Hue::Yellow)
                    return false;
            }
        return true;
    };
    std::vector<Point> Bar;
    for (int y = 0; y < Frame.Height; ++y)
        for (int x = X0; x < X0 + HalfWidth; ++x)
            if (IsSolid(x, y))
                Bar.push_back({double(x), double(y)});
    if (Bar.empty())
        return std::nullopt;
    const Point Edge = *std::max_element(Bar.begin(), Bar.end(), [&](const Point& a, const Point& b) {
        return std::hypot(a.X - Pin.Centre.X, a.Y - Pin.Centre.Y) < std::hypot(b.X - Pin.Centre.X, b.Y - Pin.Centre.Y);
    });
    double Sx = 0, Sy = 0;
    int Count = 0;
    for (const Point& p : Bar)
        if (std::hypot(p.X - Edge.X, p.Y - Edge.Y) <= RingReach) {
            Sx += p.X;
            Sy += p.Y;
            ++Count;
        }
    // Count is at least 1, as Edge is itself in Bar at distance 0.
    return Point{Sx / Count, Sy / Count};
}

} // namespace frames
