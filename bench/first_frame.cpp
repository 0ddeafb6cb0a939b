// Times a program from its exec to its first frame on the X screen.
// Kept by hand: a screenshot tool takes far longer per look than the few rows
// polled here, and would blur the time it measures.
//
//   bench_first_frame RUNS EXPECTED [--unlike JPEG]... [--find] [--env NAME=VALUE]... [--times]
//                     PROGRAM [ARG...]
//
// EXPECTED is a JPEG file (the 900 x 600 picture the program should show
// first) or a colour #rrggbb that fills the same area. A JPEG file's picture
// passes as libjpeg decodes it with the program's settings and as decoders
// that upsample the chroma the fast way show it. Each --unlike picture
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
// clock, spawn PROGRAM, and poll a few rows of the screen until they show
// the picture; then check the whole picture once, kill the program and
// wait for its window to go. Prints one line per run: the milliseconds from
// spawn to the first poll that saw the picture. A painted frame reaches the X
// server in one request, so seeing the probe rows means the frame is there.
//
// "Shows the picture" is the end-to-end checks' own rule (ClearMatch of
// frame_judge.h): the picture, against the nearest of the --unlike pictures
// and of black (an empty window, a bare screen), over the pixels looked at.

#include "frame_judge.h"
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
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int Width = FrameWidth;
constexpr int Height = FrameHeight;

// A picture of Width x Height as B, G, R, X bytes per pixel, like a 24-bit X screen.
using Picture = std::vector<unsigned char>;
using Pictures = std::vector<Picture>;

[[noreturn]] void Fail(const std::string &Message)
{
    std::fprintf(stderr, "bench_first_frame: %s\n", Message.c_str());
    std::exit(2);
}

bool IsColour(const std::string &What)
{
    return What.size() == 7 && What[0] == '#';
}

// A picture given on the command line: a JPEG file decoded with the colour
// planes upsampled the given way, or a colour.
Picture Expected(const std::string &What, Upsampling Colour = Upsampling::Smooth)
{
    Picture Pixels(std::size_t(Width) * Height * 4);
    if (IsColour(What)) {
        const unsigned long Rgb = std::strtoul(What.c_str() + 1, nullptr, 16);
        for (std::size_t i = 0; i < Pixels.size(); i += 4) {
            Pixels[i] = Rgb & 0xff;
            Pixels[i + 1] = (Rgb >> 8) & 0xff;
            Pixels[i + 2] = (Rgb >> 16) & 0xff;
        }
        return Pixels;
    }
    RgbPicture Decoded;
    std::string Error;
    if (!DecodeJpegFile(What, Decoded, Error, Colour))
        Fail(Error);
    if (Decoded.Width != Width || Decoded.Height != Height)
        Fail(What + ": not " + std::to_string(Width) + " x " + std::to_string(Height));
    for (std::size_t i = 0, j = 0; i < Pixels.size(); i += 4, j += 3) {
        Pixels[i] = Decoded.Pixels[j + 2];
        Pixels[i + 1] = Decoded.Pixels[j + 1];
        Pixels[i + 2] = Decoded.Pixels[j];
    }
    return Pixels;
}

struct Screen {
    xcb_connection_t *Connection = nullptr;
    xcb_window_t Root = 0;
    int Left = 0;
    int Top = 0;
};

// Pixels of A that differ from those of B, B, G, R, X each.
long BadPixels(const unsigned char *A, const unsigned char *B, int Pixels)
{
    long Bad = 0;
    for (int x = 0; x < Pixels; ++x, A += 4, B += 4)
        Bad += !SamePixel(A, B);
    return Bad;
}

const unsigned char *RowOf(const Picture &Of, int Row)
{
    return &Of[std::size_t(Row) * Width * 4];
}

// Pixels of the screen that differ from Of in its rows Rows, ScreenRow(i)
// giving the screen's row for Rows[i].
template <typename RowOnScreen>
long BadOn(RowOnScreen ScreenRow, const Picture &Of, const std::vector<int> &Rows)
{
    long Bad = 0;
    for (std::size_t i = 0; i < Rows.size(); ++i)
        Bad += BadPixels(ScreenRow(i), RowOf(Of, Rows[i]), Width);
    return Bad;
}

// Whether the screen clearly shows the expected picture, the nearest of its
// ways Wants, rather than any of Others in the picture's rows Rows.
template <typename RowOnScreen>
bool ClearOn(RowOnScreen ScreenRow, const Pictures &Wants, const Pictures &Others, const std::vector<int> &Rows)
{
    const long Compared = long(Rows.size()) * Width;
    long Bad = Compared;
    for (const Picture &Want : Wants)
        Bad = std::min(Bad, BadOn(ScreenRow, Want, Rows));
    // No runner-up can differ in more than every pixel: a screen that fails
    // even so is not set against the others, which keeps a poll of a screen
    // without the picture cheap.
    if (!ClearMatch(Bad, Compared, Compared))
        return false;
    long SecondBad = Compared;
    for (const Picture &Other : Others)
        SecondBad = std::min(SecondBad, BadOn(ScreenRow, Other, Rows));
    return ClearMatch(Bad, SecondBad, Compared);
}

// The picture's rows Rows at its place on the screen, asked for all at once.
std::vector<xcb_get_image_reply_t *> Grab(const Screen &S, const std::vector<int> &Rows)
{
    std::vector<xcb_get_image_cookie_t> Asked;
    for (int r : Rows)
        Asked.push_back(
            xcb_get_image(S.Connection, XCB_IMAGE_FORMAT_Z_PIXMAP, S.Root, S.Left, S.Top + r, Width, 1, ~0u));
    std::vector<xcb_get_image_reply_t *> Replies;
    for (const auto &Cookie : Asked) {
        Replies.push_back(xcb_get_image_reply(S.Connection, Cookie, nullptr));
        if (!Replies.back())
            Fail("GetImage failed");
        if (xcb_get_image_data_length(Replies.back()) < Width * 4)
            Fail("the screen is not 32 bits per pixel");
    }
    return Replies;
}

// Whether the screen shows the expected picture in its rows Rows (ClearOn).
bool Shows(const Screen &S, const Pictures &Wants, const Pictures &Others, const std::vector<int> &Rows)
{
    const std::vector<xcb_get_image_reply_t *> Replies = Grab(S, Rows);
    const bool Clear = ClearOn([&](std::size_t i) { return xcb_get_image_data(Replies[i]); }, Wants, Others, Rows);
    for (xcb_get_image_reply_t *Reply : Replies)
        std::free(Reply);
    return Clear;
}

// Rows that say the most about the picture, spread over its height: those
// where it differs most from the most similar of the other pictures, so that
// neither an empty window, nor the root's pattern, nor a neighbouring frame
// can pass.
std::vector<int> ProbeRows(const Picture &Want, const Pictures &Others)
{
    std::vector<int> Rows;
    constexpr int Bands = 6;
    for (int b = 0; b < Bands; ++b) {
        int Best = b * Height / Bands;
        long BestScore = -1;
        for (int r = b * Height / Bands; r < (b + 1) * Height / Bands; ++r) {
            long Score = Width;
            for (const Picture &Other : Others)
                Score = std::min(Score, BadPixels(RowOf(Want, r), RowOf(Other, r), Width));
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
bool Find(Screen &S, int ScreenWidth, int ScreenHeight, const Pictures &Wants, const Pictures &Others,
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
    const int First = Rows.front();
    // Whether the pixel in column Column of the first probe row, for the
    // picture placed at (x, y), is that of one of the expected picture's ways.
    const auto Near = [&](int x, int y, int Column) {
        return std::any_of(Wants.begin(), Wants.end(), [&](const Picture &Want) {
            return SamePixel(Pixel(x + Column, y + First), RowOf(Want, First) + std::size_t(Column) * 4);
        });
    };
    bool Found = false;
    for (int y = 0; y + Height <= ScreenHeight && !Found; ++y) {
        for (int x = 0; x + Width <= ScreenWidth && !Found; ++x) {
            // A few pixels of the first probe row rule out almost every place.
            if (!Near(x, y, 0) || !Near(x, y, Width / 2) || !Near(x, y, Width - 1))
                continue;
            if (ClearOn([&](std::size_t i) { return Pixel(x, y + Rows[i]); }, Wants, Others, Rows)) {
                S.Left = x;
                S.Top = y;
                Found = true;
            }
        }
    }
    std::free(Reply);
    return Found;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4)
        Fail("usage: bench_first_frame RUNS EXPECTED [--unlike JPEG]... PROGRAM [ARG...]");
    const int Runs = std::atoi(argv[1]);
    // The expected picture's ways: as the program shows it first, which the
    // probe rows are chosen by.
    Pictures Wants{Expected(argv[2])};
    // As decoders that upsample the colour planes the fast way show it
    // (imlib2's, and so feh's and nsxiv's): along every sharp colour edge
    // their pixels lie far from the smooth upsampling's, in more pixels than
    // ClearMatch lets a frame differ in, though it is the same picture.
    if (!IsColour(argv[2]))
        Wants.push_back(Expected(argv[2], Upsampling::Fast));
    Pictures Unlike;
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
    // The pictures EXPECTED must be told from: the --unlike ones, and black,
    // which an empty window or a bare screen shows.
    Pictures Others = std::move(Unlike);
    Others.emplace_back(Wants.front().size(), 0);
    const std::vector<int> Rows = ProbeRows(Wants.front(), Others);
    // The picture itself, shown to the last pixel either way, must pass for
    // it and for none of them: only where the probe rows tell it clearly
    // from each.
    for (const Picture &Want : Wants)
        for (const Picture &Other : Others)
            if (!ClearOn([&](std::size_t i) { return RowOf(Want, Rows[i]); }, Wants, {Other}, Rows))
                Fail("the probe rows cannot tell the expected picture from an unlike one or from black");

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

    std::vector<int> AllRows(Height);
    for (int r = 0; r < Height; ++r)
        AllRows[r] = r;

    using Clock = std::chrono::steady_clock;
    if (Search) {
        pid_t Child = 0;
        if (posix_spawn(&Child, argv[Program], nullptr, nullptr, argv + Program, Environment.data()) != 0)
            Fail(std::string("cannot start ") + argv[Program]);
        const auto Limit = Clock::now() + std::chrono::seconds(20);
        bool Found = false;
        while (!Found && Clock::now() < Limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Found = Find(S, It.data->width_in_pixels, It.data->height_in_pixels, Wants, Others, Rows);
        }
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        if (!Found)
            Fail("the picture never appeared anywhere on the screen");
        std::fprintf(stderr, "bench_first_frame: the picture is at (%d, %d)\n", S.Left, S.Top);
    }
    for (int Run = 0; Run < Runs; ++Run) {
        const auto Gone = Clock::now() + std::chrono::seconds(10);
        while (Shows(S, Wants, Others, Rows)) {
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
            if (Shows(S, Wants, Others, Rows)) {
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
        const bool Whole = Shows(S, Wants, Others, AllRows);
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        if (!Whole)
            Fail("the screen matched in the probe rows only: the whole picture does not clearly show it");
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
