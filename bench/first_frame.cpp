// Times a program from its exec to its first frame on the X screen.
// Kept by hand: a screenshot tool takes far longer per look than the few rows
// polled here, and would blur the time it measures.
//
//   bench_first_frame RUNS EXPECTED [--unlike JPEG]... [--find] [--env NAME=VALUE]... [--times]
//                     PROGRAM [ARG...]
//
// EXPECTED is a JPEG file (the 900 x 600 picture the program should show
// first) or a colour #rrggbb that fills the same area. Each --unlike picture
// must not pass for EXPECTED: the probe rows are chosen where they differ most,
// and the helper refuses to run if they cannot be told apart. The window is expected
// centred on the screen with a 904 x 602 client area and the picture at client
// (2, 2), as the program places it when no window manager moves it. With
// --find the picture may be anywhere on the screen: one untimed run first
// looks for it over the whole screen, and the timed runs then watch the place
// where it was found (a program places its window the same way every time).
// Each --env sets a variable for PROGRAM alone (LD_PRELOAD, say, which must
// not reach this helper). With --times each line also gives the program's
// process id and the moments of the spawn and of the look that saw the
// picture, in nanoseconds on the monotonic clock, to be set beside the
// program's own stamps.
//
// For each run: wait until the screen does not show the picture, start the
// clock, spawn PROGRAM, and poll a few rows of the screen until all of them
// show the picture; then check the whole picture once, kill the program and
// wait for its window to go. Prints one line per run: the milliseconds from
// spawn to the first poll that saw the picture. A painted frame reaches the X
// server in one request, so seeing the probe rows means the frame is there.

#include "jpeg_file.h"
#include "kav_constants.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int Width = FrameWidth;
constexpr int Height = FrameHeight;
constexpr int Tolerance = MatchThreshold; // per channel, for a decoder's rounding
constexpr double BadShareAllowed = 0.02;

[[noreturn]] void Fail(const std::string &Message)
{
    std::fprintf(stderr, "bench_first_frame: %s\n", Message.c_str());
    std::exit(2);
}

// Expected picture as B, G, R, X bytes per pixel, like a 24-bit X screen.
std::vector<unsigned char> Expected(const std::string &What)
{
    std::vector<unsigned char> Pixels(std::size_t(Width) * Height * 4);
    if (What.size() == 7 && What[0] == '#') {
        const unsigned long Rgb = std::strtoul(What.c_str() + 1, nullptr, 16);
        for (std::size_t i = 0; i < Pixels.size(); i += 4) {
            Pixels[i] = Rgb & 0xff;
            Pixels[i + 1] = (Rgb >> 8) & 0xff;
            Pixels[i + 2] = (Rgb >> 16) & 0xff;
        }
        return Pixels;
    }
    RgbPicture Picture;
    std::string Error;
    if (!DecodeJpegFile(What, Picture, Error))
        Fail(Error);
    if (Picture.Width != Width || Picture.Height != Height)
        Fail(What + ": not " + std::to_string(Width) + " x " + std::to_string(Height));
    for (std::size_t i = 0, j = 0; i < Pixels.size(); i += 4, j += 3) {
        Pixels[i] = Picture.Pixels[j + 2];
        Pixels[i + 1] = Picture.Pixels[j + 1];
        Pixels[i + 2] = Picture.Pixels[j];
    }
    return Pixels;
}

struct Screen {
    xcb_connection_t *Connection = nullptr;
    xcb_window_t Root = 0;
    int Left = 0;
    int Top = 0;
};

// Share of pixels in rows [Row, Row + Rows) that differ from the expected ones.
double BadShare(const Screen &S, const std::vector<unsigned char> &Want, int Row, int Rows)
{
    xcb_get_image_reply_t *Reply = xcb_get_image_reply(
        S.Connection,
        xcb_get_image(S.Connection, XCB_IMAGE_FORMAT_Z_PIXMAP, S.Root, S.Left, S.Top + Row, Width, Rows, ~0u), nullptr);
    if (!Reply)
        Fail("GetImage failed");
    const unsigned char *Got = xcb_get_image_data(Reply);
    const int Length = xcb_get_image_data_length(Reply);
    if (Length < Width * Rows * 4)
        Fail("the screen is not 32 bits per pixel");
    std::size_t Bad = 0;
    for (int r = 0; r < Rows; ++r) {
        const unsigned char *G = Got + std::size_t(r) * Width * 4;
        const unsigned char *W = Want.data() + std::size_t(Row + r) * Width * 4;
        for (int x = 0; x < Width; ++x, G += 4, W += 4)
            Bad += std::abs(G[0] - W[0]) > Tolerance || std::abs(G[1] - W[1]) > Tolerance
                   || std::abs(G[2] - W[2]) > Tolerance;
    }
    std::free(Reply);
    return double(Bad) / (double(Width) * Rows);
}

int BadPixels(const unsigned char *A, const unsigned char *B, int Pixels)
{
    int Bad = 0;
    for (int x = 0; x < Pixels; ++x, A += 4, B += 4)
        Bad += std::abs(A[0] - B[0]) > Tolerance || std::abs(A[1] - B[1]) > Tolerance
               || std::abs(A[2] - B[2]) > Tolerance;
    return Bad;
}

// Rows that say the most about the picture, spread over its height: those
// where it differs most from the most similar of the unlike pictures, and
// otherwise those with the most pixels that are not black, so that neither an
// empty window, nor the root's pattern, nor a neighbouring frame can pass.
std::vector<int> ProbeRows(const std::vector<unsigned char> &Want,
                           const std::vector<std::vector<unsigned char>> &Unlike)
{
    static const std::vector<unsigned char> Black(std::size_t(Width) * 4);
    std::vector<int> Rows;
    constexpr int Bands = 6;
    for (int b = 0; b < Bands; ++b) {
        int Best = b * Height / Bands;
        long BestScore = -1;
        for (int r = b * Height / Bands; r < (b + 1) * Height / Bands; ++r) {
            const unsigned char *Row = &Want[std::size_t(r) * Width * 4];
            long Score = BadPixels(Row, Black.data(), Width);
            for (const auto &Other : Unlike)
                Score = std::min<long>(Score, BadPixels(Row, &Other[std::size_t(r) * Width * 4], Width));
            if (Score > BestScore) {
                BestScore = Score;
                Best = r;
            }
        }
        Rows.push_back(Best);
    }
    return Rows;
}

// Where on the screen the picture is shown whole, if anywhere: one image of
// the whole screen, searched for the probe rows.
bool Find(Screen &S, int ScreenWidth, int ScreenHeight, const std::vector<unsigned char> &Want,
          const std::vector<int> &Rows)
{
    xcb_get_image_reply_t *Reply = xcb_get_image_reply(
        S.Connection,
        xcb_get_image(S.Connection, XCB_IMAGE_FORMAT_Z_PIXMAP, S.Root, 0, 0, ScreenWidth, ScreenHeight, ~0u), nullptr);
    if (!Reply)
        Fail("GetImage failed");
    const unsigned char *Got = xcb_get_image_data(Reply);
    if (xcb_get_image_data_length(Reply) < ScreenWidth * ScreenHeight * 4)
        Fail("the screen is not 32 bits per pixel");
    const auto Pixel = [&](int x, int y) { return Got + (std::size_t(y) * ScreenWidth + x) * 4; };
    const auto Near = [](const unsigned char *A, const unsigned char *B) { return BadPixels(A, B, 1) == 0; };
    bool Found = false;
    const int First = Rows.front();
    const unsigned char *WantRow = &Want[std::size_t(First) * Width * 4];
    for (int y = 0; y + Height <= ScreenHeight && !Found; ++y) {
        for (int x = 0; x + Width <= ScreenWidth && !Found; ++x) {
            // A few pixels of the first probe row rule out almost every place.
            if (!Near(Pixel(x, y + First), WantRow) || !Near(Pixel(x + Width / 2, y + First), WantRow + Width / 2 * 4)
                || !Near(Pixel(x + Width - 1, y + First), WantRow + (Width - 1) * 4))
                continue;
            bool Whole = true;
            for (int r : Rows)
                Whole = Whole
                        && BadPixels(Pixel(x, y + r), &Want[std::size_t(r) * Width * 4], Width)
                               <= BadShareAllowed * Width;
            if (Whole) {
                S.Left = x;
                S.Top = y;
                Found = true;
            }
        }
    }
    std::free(Reply);
    return Found;
}

bool Shows(const Screen &S, const std::vector<unsigned char> &Want, const std::vector<int> &Rows)
{
    for (int r : Rows)
        if (BadShare(S, Want, r, 1) > BadShareAllowed)
            return false;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4)
        Fail("usage: bench_first_frame RUNS EXPECTED [--unlike JPEG]... PROGRAM [ARG...]");
    const int Runs = std::atoi(argv[1]);
    const std::vector<unsigned char> Want = Expected(argv[2]);
    std::vector<std::vector<unsigned char>> Unlike;
    int Program = 3;
    while (Program + 1 < argc && std::strcmp(argv[Program], "--unlike") == 0) {
        Unlike.push_back(Expected(argv[Program + 1]));
        Program += 2;
    }
    bool Search = false;
    bool Times = false;
    std::vector<std::string> Variables;
    for (; Program < argc; ++Program) {
        if (std::strcmp(argv[Program], "--find") == 0)
            Search = true;
        else if (std::strcmp(argv[Program], "--times") == 0)
            Times = true;
        else if (std::strcmp(argv[Program], "--env") == 0 && Program + 1 < argc)
            Variables.push_back(argv[++Program]);
        else
            break;
    }
    // The program's environment: ours, with the --env variables in place of
    // any of the same name.
    std::vector<char *> Environment;
    for (const std::string &Variable : Variables)
        Environment.push_back(const_cast<char *>(Variable.c_str()));
    for (char **Entry = environ; *Entry; ++Entry) {
        const char *Equals = std::strchr(*Entry, '=');
        const std::size_t NameLength = Equals ? std::size_t(Equals - *Entry) + 1 : std::strlen(*Entry);
        bool Replaced = false;
        for (const std::string &Variable : Variables)
            Replaced = Replaced || Variable.compare(0, NameLength, *Entry, NameLength) == 0;
        if (!Replaced)
            Environment.push_back(*Entry);
    }
    Environment.push_back(nullptr);
    if (Program >= argc)
        Fail("no program to run");
    const std::vector<int> Rows = ProbeRows(Want, Unlike);
    for (const auto &Other : Unlike) {
        bool Distinct = false;
        for (int r : Rows)
            Distinct = Distinct
                       || BadPixels(&Want[std::size_t(r) * Width * 4], &Other[std::size_t(r) * Width * 4], Width)
                              > 4 * BadShareAllowed * Width;
        if (!Distinct)
            Fail("the probe rows cannot tell the expected picture from an unlike one");
    }

    Screen S;
    int ScreenNumber = 0;
    S.Connection = xcb_connect(nullptr, &ScreenNumber);
    if (xcb_connection_has_error(S.Connection))
        Fail("no X display");
    xcb_screen_iterator_t It = xcb_setup_roots_iterator(xcb_get_setup(S.Connection));
    for (int i = 0; i < ScreenNumber; ++i)
        xcb_screen_next(&It);
    S.Root = It.data->root;
    // Centred the way the toolkit centres a window on the screen.
    S.Left = (It.data->width_in_pixels - ClientWidth) / 2 + EdgeWidth;
    S.Top = (It.data->height_in_pixels - ClientHeight) / 2 + EdgeWidth;

    using Clock = std::chrono::steady_clock;
    if (Search) {
        pid_t Child = 0;
        if (posix_spawn(&Child, argv[Program], nullptr, nullptr, argv + Program, Environment.data()) != 0)
            Fail(std::string("cannot start ") + argv[Program]);
        const auto Limit = Clock::now() + std::chrono::seconds(20);
        bool Found = false;
        while (!Found && Clock::now() < Limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Found = Find(S, It.data->width_in_pixels, It.data->height_in_pixels, Want, Rows);
        }
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        if (!Found)
            Fail("the picture never appeared anywhere on the screen");
        std::fprintf(stderr, "bench_first_frame: the picture is at (%d, %d)\n", S.Left, S.Top);
    }
    for (int Run = 0; Run < Runs; ++Run) {
        const auto Gone = Clock::now() + std::chrono::seconds(10);
        while (Shows(S, Want, Rows)) {
            if (Clock::now() > Gone)
                Fail("the picture stays on the screen with no program running");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        pid_t Child = 0;
        const auto Start = Clock::now();
        if (posix_spawn(&Child, argv[Program], nullptr, nullptr, argv + Program, Environment.data()) != 0)
            Fail(std::string("cannot start ") + argv[Program]);
        const auto Limit = Start + std::chrono::seconds(20);
        bool Seen = false;
        auto SeenAt = Start;
        while (Clock::now() < Limit) {
            if (Shows(S, Want, Rows)) {
                SeenAt = Clock::now();
                Seen = true;
                break;
            }
            int Status = 0;
            if (waitpid(Child, &Status, WNOHANG) == Child)
                Fail("the program ended before its first frame");
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        if (!Seen)
            Fail("the first frame never appeared");
        // The whole picture, once, so that a few matching rows cannot fool us.
        const double Bad = BadShare(S, Want, 0, Height);
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        if (Bad > BadShareAllowed)
            Fail("the screen matched in the probe rows only (" + std::to_string(Bad * 100) + "% differs)");
        const double Ms = std::chrono::duration<double, std::milli>(SeenAt - Start).count();
        if (Times)
            std::printf("%.2f %d %lld %lld\n", Ms, int(Child),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(Start.time_since_epoch()).count()),
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(SeenAt.time_since_epoch()).count()));
        else
            std::printf("%.2f\n", Ms);
        std::fflush(stdout);
    }
    xcb_disconnect(S.Connection);
    return 0;
}
