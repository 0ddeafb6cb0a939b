// Reads screenshots written by xwd on X or as PPM on Wayland and
// tells which of the program's frames each one shows, or cuts a part of a
// screenshot out as a PPM picture so that a script can look at single pixels.
//
// Every answer about frames is one line of space-separated KEY=VALUE pairs,
// always these keys in this order, with a key of the mode's own before them
// (serve, watch) or two after them (match):
//   frame=F apart=A best=B mad=M bad=N second=S second_mad=M2 second_bad=N2 compared=C
// B is the nearest frame (1..18) and S the runner-up; M and M2 their mean
// absolute difference per channel (%.3f); N and N2 the pixels where some
// channel differs by more than SamePixelTolerance; C the pixels compared. F is
// the verdict of ClearMatch (frame_judge.h): B where the picture clearly shows
// it, else 0, so that every caller judges by the same rule. A is that of its
// second half alone, StandsApart: B where the runner-up is far behind, for a
// picture drawn by a decoder of its own whose rounding moves more pixels.
//
//   frames_on_screen serve FRAMES_DIR LEFT TOP
//       Decodes frame01.jpg .. frame18.jpg of FRAMES_DIR once, prints "ready",
//       then reads screenshot paths (xwd or binary PPM) one per line from
//       standard input and answers each as soon as it is read: compares the
//       900 x 600 region whose top-left pixel is (LEFT, TOP) with every frame
//       and prints
//         shot=PATH frame=F apart=A best=B mad=M bad=N second=S second_mad=M2 second_bad=N2 compared=C
//       A line "watch FB LEFT TOP SECONDS" instead looks at a live Xvfb
//       screen for that long and prints a line a look, then "end":
//         at=T frame=F apart=A best=B mad=M bad=N second=S second_mad=M2 second_bad=N2 compared=C
//       T the look's moment (%.6f, see Watch).
//   frames_on_screen ppm SHOT.xwd LEFT TOP WIDTH HEIGHT
//       Writes that region as a binary PPM (P6) to standard output.
//   frames_on_screen match FRAMES_DIR SHOT.xwd LEFT TOP SCALE
//       For a whole-screen shot in which the frame was drawn SCALE times its
//       size with its top-left pixel at (LEFT, TOP), possibly partly off the
//       screen: compares the part on the screen with every frame resampled to
//       that size by the nearest pixel and bilinearly, and prints
//         frame=F apart=A best=B mad=M bad=N second=S second_mad=M2 second_bad=N2 compared=C nearest=MN bilinear=MB
//       MN and MB are the best frame's MADs each way (%.3f); every frame is
//       judged by its nearer way, M = min(MN, MB), and C counts the screen
//       pixels compared.
//
// The frames are decoded with the program's settings (libjpeg, accurate DCT,
// jpeg_file.h), so a frame drawn unscaled should match its file almost exactly; a
// screenshot taken by another decoder's standards may still differ by a unit
// or two per channel, which SamePixelTolerance absorbs.

#include "frame_judge.h"
#include "jpeg_file.h"
#include "kav_constants.h"
#include "ppm_header.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string &Message)
{
    std::fprintf(stderr, "frames_on_screen: %s\n", Message.c_str());
    std::exit(2);
}

std::vector<unsigned char> ReadFile(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        Fail("cannot read " + Path);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

RgbPicture DecodeJpeg(const std::string &Path)
{
    RgbPicture Picture;
    std::string Error;
    if (!DecodeJpegFile(Path, Picture, Error))
        Fail(Error);
    return Picture;
}

std::uint32_t Big32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int Shift(std::uint32_t Mask)
{
    int s = 0;
    while (Mask && !(Mask & 1)) {
        Mask >>= 1;
        ++s;
    }
    return s;
}

// An xwd file: a header of big-endian 32-bit fields, the window name, the
// colour map, then the pixels as the X server handed them out. True-colour
// ZPixmap images only: 8 bits per channel from a 24-bit screen, 5-6-5 from a
// 16-bit one, each channel widened to 8 bits.
struct XwdLayout {
    size_t Start = 0; // where the pixels begin
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t BytesPerLine = 0;
    size_t Step = 0; // bytes per pixel
    bool LeastFirst = true;
    std::array<std::uint32_t, 3> Mask{};
    std::array<int, 3> Shift{};
    std::array<std::uint32_t, 3> Max{};

    const unsigned char *Pixel(const unsigned char *Data, std::uint32_t x, std::uint32_t y) const
    {
        return Data + Start + size_t(y) * BytesPerLine + x * Step;
    }

    void ToRgb(const unsigned char *p, unsigned char *Out) const
    {
        std::uint32_t Value = 0;
        for (size_t b = 0; b < Step; ++b)
            Value |= LeastFirst ? std::uint32_t(p[b]) << (8 * b) : std::uint32_t(p[b]) << (8 * (Step - 1 - b));
        for (int c = 0; c < 3; ++c)
            Out[c] = static_cast<unsigned char>(((Value & Mask[c]) >> Shift[c]) * 255 / Max[c]);
    }
};

XwdLayout ReadXwdLayout(const std::string &Path, const unsigned char *Data, size_t Size)
{
    if (Size < 100)
        Fail(Path + ": too short for an xwd header");
    std::array<std::uint32_t, 25> H{};
    for (int i = 0; i < 25; ++i)
        H[i] = Big32(&Data[i * 4]);
    const std::uint32_t HeaderSize = H[0], Version = H[1], Format = H[2], BitsPerPixel = H[11], Colors = H[19];
    if (Version != 7 || Format != 2)
        Fail(Path + ": not a ZPixmap xwd file");
    // The byte stride of a pixel comes from bits_per_pixel: a 24-bit server
    // may write packed 3-byte pixels into lines padded as if they were 4.
    if (BitsPerPixel != 16 && BitsPerPixel != 24 && BitsPerPixel != 32)
        Fail(Path + ": " + std::to_string(BitsPerPixel) + " bits per pixel");
    XwdLayout L;
    L.Width = H[4];
    L.Height = H[5];
    L.LeastFirst = H[7] == 0;
    L.BytesPerLine = H[12];
    L.Step = BitsPerPixel / 8;
    L.Start = size_t(HeaderSize) + size_t(Colors) * 12;
    if (L.BytesPerLine < L.Width * L.Step
        || Size < L.Start + size_t(L.BytesPerLine) * (L.Height - 1) + L.Width * L.Step)
        Fail(Path + ": truncated pixel data");
    for (int c = 0; c < 3; ++c) {
        L.Mask[c] = H[14 + c];
        L.Shift[c] = Shift(L.Mask[c]);
        L.Max[c] = L.Mask[c] >> L.Shift[c];
        if (!L.Max[c])
            Fail(Path + ": not a true-colour picture");
    }
    return L;
}

RgbPicture ReadXwd(const std::string &Path, const std::vector<unsigned char> &Data)
{
    const XwdLayout L = ReadXwdLayout(Path, Data.data(), Data.size());
    RgbPicture Picture;
    Picture.Width = int(L.Width);
    Picture.Height = int(L.Height);
    Picture.Pixels.resize(size_t(L.Width) * L.Height * 3);
    for (std::uint32_t y = 0; y < L.Height; ++y)
        for (std::uint32_t x = 0; x < L.Width; ++x)
            L.ToRgb(L.Pixel(Data.data(), x, y), &Picture.Pixels[(size_t(y) * L.Width + x) * 3]);
    return Picture;
}

// A binary PPM (P6) with 8 bits per channel, as the Wayland screen copy writes.
RgbPicture ReadPpm(const std::string &Path, const std::vector<unsigned char> &Data)
{
    PpmHeader Header;
    try {
        Header = ReadPpmHeader(Data);
    } catch (const std::runtime_error &Error) {
        Fail(Path + ": " + Error.what());
    }
    const size_t At = Header.PixelsAt;
    const int Width = Header.Width, Height = Header.Height;
    if (Header.MaxValue != 255)
        Fail(Path + ": not 8 bits per channel");
    if (Width <= 0 || Height <= 0 || Data.size() < At + size_t(Width) * Height * 3)
        Fail(Path + ": truncated pixel data");
    RgbPicture Picture;
    Picture.Width = Width;
    Picture.Height = Height;
    const auto First = Data.begin() + std::ptrdiff_t(At);
    Picture.Pixels.assign(First, First + std::ptrdiff_t(size_t(Width) * Height * 3));
    return Picture;
}

// A screenshot from xwd (X) or a screen copy (Wayland), told apart by the PPM's
// magic number: an xwd header starts with its own size, never "P6".
RgbPicture ReadShot(const std::string &Path)
{
    const std::vector<unsigned char> Data = ReadFile(Path);
    if (IsPpm(Data))
        return ReadPpm(Path, Data);
    return ReadXwd(Path, Data);
}

struct Distance {
    double Mad = 0;
    long Bad = 0;
};

// Adds Count pixels of A against as many of B to Sum (every channel's
// difference) and Bad (the pixels where some channel differs by more than
// SamePixelTolerance).
void AddDifferences(const unsigned char *A, const unsigned char *B, size_t Count, long long &Sum, long &Bad)
{
    for (size_t i = 0; i < Count * 3; i += 3) {
        int Worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int(A[i + c]) - int(B[i + c]));
            Sum += d;
            Worst = std::max(Worst, d);
        }
        Bad += Worst > SamePixelTolerance;
    }
}

Distance Compare(const RgbPicture &Shot, int Left, int Top, const RgbPicture &Frame)
{
    long long Sum = 0;
    long Bad = 0;
    for (int y = 0; y < FrameHeight; ++y)
        AddDifferences(&Shot.Pixels[(size_t(Top + y) * Shot.Width + Left) * 3],
                       &Frame.Pixels[size_t(y) * FrameWidth * 3], FrameWidth, Sum, Bad);
    return {double(Sum) / (double(FrameWidth) * FrameHeight * 3), Bad};
}

std::vector<RgbPicture> DecodeFrames(const std::string &Dir)
{
    std::vector<RgbPicture> Frames;
    for (int n = 1; n <= FrameCount; ++n) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "/frame%02d.jpg", n);
        Frames.push_back(DecodeJpeg(Dir + Name));
        if (Frames.back().Width != FrameWidth || Frames.back().Height != FrameHeight)
            Fail(Dir + Name + " is not " + std::to_string(FrameWidth) + " x " + std::to_string(FrameHeight));
    }
    return Frames;
}

// The nearest frame and the runner-up, by a distance of each frame's index.
template <typename DistanceOf>
std::pair<int, int> TwoNearest(DistanceOf Of)
{
    int Best = -1, Second = -1;
    for (int n = 0; n < FrameCount; ++n) {
        if (Best < 0 || Of(n) < Of(Best)) {
            Second = Best;
            Best = n;
        } else if (Second < 0 || Of(n) < Of(Second)) {
            Second = n;
        }
    }
    return {Best, Second};
}

// The keys every answer about frames shares, from "frame=" to "compared=",
// without an end of line: the verdict, then the figures it was made from.
void PrintVerdict(int Best, double BestMad, long BestBad, int Second, double SecondMad, long SecondBad,
                  long Compared)
{
    std::printf("frame=%d apart=%d best=%d mad=%.3f bad=%ld second=%d second_mad=%.3f second_bad=%ld compared=%ld",
                ClearMatch(BestBad, SecondBad, Compared) ? Best + 1 : 0,
                StandsApart(BestBad, SecondBad, Compared) ? Best + 1 : 0, Best + 1, BestMad, BestBad, Second + 1,
                SecondMad, SecondBad, Compared);
}

void Report(const std::string &Path, const std::vector<RgbPicture> &Frames, int Left, int Top)
{
    const RgbPicture Shot = ReadShot(Path);
    if (Left < 0 || Top < 0 || Left + FrameWidth > Shot.Width || Top + FrameHeight > Shot.Height)
        Fail(Path + ": the frame's place lies outside the screenshot");
    std::array<Distance, FrameCount> D;
    for (int n = 0; n < FrameCount; ++n)
        D[n] = Compare(Shot, Left, Top, Frames[n]);
    const auto [Best, Second] = TwoNearest([&D](int n) { return D[n].Mad; });
    std::printf("shot=%s ", Path.c_str());
    PrintVerdict(Best, D[Best].Mad, D[Best].Bad, Second, D[Second].Mad, D[Second].Bad,
                 long(FrameWidth) * FrameHeight);
    std::printf("\n");
    std::fflush(stdout);
}

// A live X screen: Xvfb started with -fbdir keeps its frame buffer in an
// xwd file that it maps into memory, and so can we. A look is then a read of
// memory, not a screenshot taken by a process of its own, so looks come far
// faster than the frames even on a machine busy with other work. Each look
// reads every WatchStride-th pixel of every WatchStride-th row of the frame's
// place: fast to read (so a repaint seldom tears it) and to compare, and
// still some 60,000 pixels, which tell any two frames apart by thousands.
constexpr int WatchStride = 3;
constexpr int WatchColumns = FrameWidth / WatchStride;
constexpr int WatchRows = FrameHeight / WatchStride;

class MappedFile
{
public:
    explicit MappedFile(const std::string &Path)
    {
        const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (Fd < 0)
            Fail("cannot open " + Path);
        struct stat Info {};
        if (fstat(Fd, &Info) != 0 || Info.st_size <= 0)
            Fail("cannot read the size of " + Path);
        Size = size_t(Info.st_size);
        void *At = mmap(nullptr, Size, PROT_READ, MAP_SHARED, Fd, 0);
        close(Fd);
        if (At == MAP_FAILED)
            Fail("cannot map " + Path);
        Data = static_cast<const unsigned char *>(At);
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile() { munmap(const_cast<unsigned char *>(Data), Size); }

    const unsigned char *Data = nullptr;
    size_t Size = 0;
};

// The frames' pixels on the grid a look reads, R, G, B per pixel.
std::vector<std::vector<unsigned char>> OnGrid(const std::vector<RgbPicture> &Frames)
{
    std::vector<std::vector<unsigned char>> Grid;
    for (const RgbPicture &Frame : Frames) {
        std::vector<unsigned char> &Pixels = Grid.emplace_back();
        for (int y = 0; y < WatchRows; ++y)
            for (int x = 0; x < WatchColumns; ++x) {
                const unsigned char *p =
                    &Frame.Pixels[(size_t(y) * WatchStride * FrameWidth + size_t(x) * WatchStride) * 3];
                Pixels.insert(Pixels.end(), p, p + 3);
            }
    }
    return Grid;
}

double Now()
{
    timespec Time{};
    clock_gettime(CLOCK_MONOTONIC, &Time);
    return double(Time.tv_sec) + double(Time.tv_nsec) * 1e-9;
}

// Kept by hand: Xvfb's frame buffer read in place, far faster than a
// screenshot process per look.
// Looks at the frame whose top-left pixel is at (Left, Top) of the screen
// in FB for Seconds, and prints a line for each look, "at=T " and the
// verdict's keys, T the look's moment on the monotonic clock (Python's
// time.monotonic()); then "end".
void Watch(const std::vector<std::vector<unsigned char>> &Grid, const std::string &Fb, int Left, int Top,
           double Seconds)
{
    const MappedFile Screen(Fb);
    const XwdLayout L = ReadXwdLayout(Fb, Screen.Data, Screen.Size);
    if (Left < 0 || Top < 0 || Left + FrameWidth > int(L.Width) || Top + FrameHeight > int(L.Height))
        Fail(Fb + ": the frame's place lies outside the screen");
    std::vector<unsigned char> Look(size_t(WatchColumns) * WatchRows * 3);
    const double End = Now() + Seconds;
    for (double Before = Now(); Before < End; Before = Now()) {
        unsigned char *Out = Look.data();
        for (int y = 0; y < WatchRows; ++y)
            for (int x = 0; x < WatchColumns; ++x, Out += 3)
                L.ToRgb(
                    L.Pixel(Screen.Data, std::uint32_t(Left + x * WatchStride), std::uint32_t(Top + y * WatchStride)),
                    Out);
        const double At = (Before + Now()) / 2;
        std::array<Distance, FrameCount> D;
        for (int n = 0; n < FrameCount; ++n) {
            long long Sum = 0;
            long Bad = 0;
            AddDifferences(Look.data(), Grid[n].data(), Look.size() / 3, Sum, Bad);
            D[n] = {double(Sum) / double(Look.size()), Bad};
        }
        const auto [Best, Second] = TwoNearest([&D](int n) { return D[n].Mad; });
        std::printf("at=%.6f ", At);
        PrintVerdict(Best, D[Best].Mad, D[Best].Bad, Second, D[Second].Mad, D[Second].Bad,
                     long(WatchColumns) * WatchRows);
        std::printf("\n");
    }
    std::printf("end\n");
    std::fflush(stdout);
}

int Serve(int ArgumentCount, char **Arguments)
{
    if (ArgumentCount != 5)
        Fail("usage: serve FRAMES_DIR LEFT TOP");
    const std::vector<RgbPicture> Frames = DecodeFrames(Arguments[2]);
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<std::vector<unsigned char>> Grid;
    char Line[4096];
    while (std::fgets(Line, sizeof Line, stdin)) {
        std::string Path(Line);
        while (!Path.empty() && (Path.back() == '\n' || Path.back() == '\r'))
            Path.pop_back();
        char Fb[4096];
        int Left = 0, Top = 0;
        double Seconds = 0;
        if (std::sscanf(Line, "watch %4095s %d %d %lf", Fb, &Left, &Top, &Seconds) == 4) {
            if (Grid.empty())
                Grid = OnGrid(Frames);
            Watch(Grid, Fb, Left, Top, Seconds);
        } else if (!Path.empty()) {
            Report(Path, Frames, std::atoi(Arguments[3]), std::atoi(Arguments[4]));
        }
    }
    return 0;
}

int Ppm(int ArgumentCount, char **Arguments)
{
    if (ArgumentCount != 7)
        Fail("usage: ppm SHOT.xwd LEFT TOP WIDTH HEIGHT");
    const RgbPicture Shot = ReadShot(Arguments[2]);
    const int Left = std::atoi(Arguments[3]), Top = std::atoi(Arguments[4]);
    const int Width = std::atoi(Arguments[5]), Height = std::atoi(Arguments[6]);
    if (Left < 0 || Top < 0 || Width <= 0 || Height <= 0 || Left + Width > Shot.Width || Top + Height > Shot.Height)
        Fail("the region lies outside the screenshot");
    std::printf("P6\n%d %d\n255\n", Width, Height);
    for (int y = 0; y < Height; ++y)
        std::fwrite(&Shot.Pixels[(size_t(Top + y) * Shot.Width + Left) * 3], 3, size_t(Width), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

// The frame drawn Scale times its size: the pixel of the drawing at (x, y)
// taken from the nearest frame pixel, or interpolated between the four around
// its centre as a bilinear resampling does.
void Resampled(const RgbPicture &Frame, double Scale, int x, int y, unsigned char *Nearest, unsigned char *Bilinear)
{
    const double Sx = (x + 0.5) / Scale, Sy = (y + 0.5) / Scale;
    const int Nx = std::min(int(Sx), FrameWidth - 1), Ny = std::min(int(Sy), FrameHeight - 1);
    const unsigned char *N = &Frame.Pixels[(size_t(Ny) * FrameWidth + Nx) * 3];
    const double Fx = std::clamp(Sx - 0.5, 0.0, double(FrameWidth - 1)),
                 Fy = std::clamp(Sy - 0.5, 0.0, double(FrameHeight - 1));
    const int X0 = int(Fx), Y0 = int(Fy);
    const int X1 = std::min(X0 + 1, FrameWidth - 1), Y1 = std::min(Y0 + 1, FrameHeight - 1);
    const double Ax = Fx - X0, Ay = Fy - Y0;
    const auto At = [&Frame](int Px, int Py) { return &Frame.Pixels[(size_t(Py) * FrameWidth + Px) * 3]; };
    for (int c = 0; c < 3; ++c) {
        Nearest[c] = N[c];
        const double Top = At(X0, Y0)[c] * (1 - Ax) + At(X1, Y0)[c] * Ax;
        const double Bottom = At(X0, Y1)[c] * (1 - Ax) + At(X1, Y1)[c] * Ax;
        Bilinear[c] = static_cast<unsigned char>(std::lround(Top * (1 - Ay) + Bottom * Ay));
    }
}

int Match(int ArgumentCount, char **Arguments)
{
    if (ArgumentCount != 7)
        Fail("usage: match FRAMES_DIR SHOT.xwd LEFT TOP SCALE");
    const std::vector<RgbPicture> Frames = DecodeFrames(Arguments[2]);
    const RgbPicture Shot = ReadShot(Arguments[3]);
    const int Left = std::atoi(Arguments[4]), Top = std::atoi(Arguments[5]);
    const double Scale = std::atof(Arguments[6]);
    if (Scale <= 0)
        Fail("the scale must be positive");
    const int Width = int(std::lround(FrameWidth * Scale)), Height = int(std::lround(FrameHeight * Scale));
    const int X0 = std::max(0, -Left), Y0 = std::max(0, -Top);
    const int X1 = std::min(Width, Shot.Width - Left), Y1 = std::min(Height, Shot.Height - Top);
    if (X1 <= X0 || Y1 <= Y0)
        Fail("no part of the frame lies on the screen");
    const long long Compared = (long long)(X1 - X0) * (Y1 - Y0);
    std::vector<double> NearestMad(FrameCount), BilinearMad(FrameCount);
    std::vector<long> NearestBad(FrameCount), BilinearBad(FrameCount);
    for (int n = 0; n < FrameCount; ++n) {
        long long NearestSum = 0, BilinearSum = 0;
        long NearestOff = 0, BilinearOff = 0;
        unsigned char Nearest[3], Bilinear[3];
        for (int y = Y0; y < Y1; ++y)
            for (int x = X0; x < X1; ++x) {
                Resampled(Frames[n], Scale, x, y, Nearest, Bilinear);
                const unsigned char *S = &Shot.Pixels[(size_t(Top + y) * Shot.Width + Left + x) * 3];
                int NearestWorst = 0, BilinearWorst = 0;
                for (int c = 0; c < 3; ++c) {
                    const int Dn = std::abs(int(S[c]) - int(Nearest[c]));
                    const int Db = std::abs(int(S[c]) - int(Bilinear[c]));
                    NearestSum += Dn;
                    BilinearSum += Db;
                    NearestWorst = std::max(NearestWorst, Dn);
                    BilinearWorst = std::max(BilinearWorst, Db);
                }
                NearestOff += NearestWorst > SamePixelTolerance;
                BilinearOff += BilinearWorst > SamePixelTolerance;
            }
        NearestMad[n] = double(NearestSum) / (3.0 * double(Compared));
        BilinearMad[n] = double(BilinearSum) / (3.0 * double(Compared));
        NearestBad[n] = NearestOff;
        BilinearBad[n] = BilinearOff;
    }
    const auto Nearer = [&](int n) { return std::min(NearestMad[n], BilinearMad[n]); };
    const auto NearerBad = [&](int n) { return NearestMad[n] <= BilinearMad[n] ? NearestBad[n] : BilinearBad[n]; };
    const auto [Best, Second] = TwoNearest(Nearer);
    PrintVerdict(Best, Nearer(Best), NearerBad(Best), Second, Nearer(Second), NearerBad(Second), long(Compared));
    std::printf(" nearest=%.3f bilinear=%.3f\n", NearestMad[Best], BilinearMad[Best]);
    return std::fflush(stdout) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string Command = argc > 1 ? argv[1] : "";
    if (Command == "serve")
        return Serve(argc, argv);
    if (Command == "ppm")
        return Ppm(argc, argv);
    if (Command == "match")
        return Match(argc, argv);
    Fail("usage: frames_on_screen serve|ppm|match ...");
}
