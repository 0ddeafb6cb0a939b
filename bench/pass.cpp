// The playback pass at Delay 0 and its floor, each with the program's event
// pump and with lighter ones, on whatever display the environment names.
//
//   bench_pass program|floor [REPETITIONS [PASSES]]
//
// program: the real window, playing; each pass is the program's own
//          (ApplyStepRules, ShowPicture, the busy count, a pump), with the
//          pump under test in place of the program's.
// floor:   a bare window of the program's size that shows one of the 18
//          frames, 900 x 600, at the same place each pass, through the same
//          pumps: what a pass cannot go below with the toolkit as it is.
//
// Like the program's loop, the passes run inside a queued call, which is
// where the toolkit's dispatcher behaves as it does for the program. The
// pumps take turns, REPETITIONS rounds of PASSES passes each, so a change in
// the machine's load touches them all. Prints `name value unit` lines, one a
// round:
//
//   pass_<who>_<pump>_ms          wall time a pass
//   pass_<who>_<pump>_cpu_ms      processor time of the process a pass
//   pass_<who>_<pump>_painted_share  share of the passes in which the new
//                                 frame was painted; a round in which fewer
//                                 than half were prints only this
//   pass_<who>_<pump>_sent_share  share of the passes in which the new frame
//                                 was painted and the display connection then
//                                 written to, before the pass returned: the
//                                 frame left for the screen in its own pass
//
// The last needs the display connection's writes: this executable stands in
// for the C library's writev and sendmsg (which libxcb and libwayland call)
// and counts those the main thread makes.
//
// The pumps: `program` is a copy of the program's PumpEvents (the posted
// events sent, then one processEvents); `three` the one it ran before (a
// processEvents on either side of sending the posted events); `one` a single
// processEvents; `one_flush` and `posted_one_flush` the single one and the
// program's followed by the
// display connection's own flush. Each still dispatches input, and each ends
// with the program's display check. `control_posted_only` sends the posted
// events alone: no input, so no candidate, but its sent_share shows whether
// the count can see a frame painted and left waiting in the process.

#include "frames/frame_set.h"
#include "playback/playback_loop.h"
#include "playback/playback_state.h"
#include "playing_window.h"
#include "window/main_window.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes of the main thread to any socket, counted; and the count when the
// last paint of the picture ended.
pid_t MainThread = 0;
std::uint64_t Writes = 0;
std::uint64_t WritesAtPaint = 0;
std::uint64_t Paints = 0;
void *WaylandDisplay = nullptr;

void CountWrite()
{
    if (gettid() == MainThread)
        ++Writes;
}

} // namespace

extern "C" ssize_t writev(int Fd, const iovec *Vectors, int Count)
{
    using Real = ssize_t (*)(int, const iovec *, int);
    static const Real RealWritev = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "writev"));
    CountWrite();
    return RealWritev(Fd, Vectors, Count);
}

extern "C" ssize_t sendmsg(int Fd, const msghdr *Message, int Flags)
{
    using Real = ssize_t (*)(int, const msghdr *, int);
    static const Real RealSendmsg = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    CountWrite();
    return RealSendmsg(Fd, Message, Flags);
}

// The toolkit before 6.5 does not hand out its Wayland connection: it is
// caught as the toolkit opens it.
// The toolkit's Wayland plugin loads the library out of the global scope.
static void *WaylandFunction(const char *Name)
{
    void *Library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void *Found = Library ? dlsym(Library, Name) : nullptr;
    if (!Found)
        std::abort();
    return Found;
}

extern "C" void *wl_display_connect(const char *Name)
{
    using Real = void *(*)(const char *);
    static const auto RealConnect = reinterpret_cast<Real>(WaylandFunction("wl_display_connect"));
    WaylandDisplay = RealConnect(Name);
    return WaylandDisplay;
}

namespace {

// The program's display check, copied: on X, whether the connection broke.
void CheckDisplay()
{
    static xcb_connection_t *const X11 = [] {
        const auto *Native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return Native ? Native->connection() : nullptr;
    }();
    if (X11 && xcb_connection_has_error(X11))
        std::abort();
}

// The display connection's own flush, X or Wayland: what a pump that does not
// wait for the dispatcher to wake would call to send the frame.
void FlushDisplay()
{
    static xcb_connection_t *const X11 = [] {
        const auto *Native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return Native ? Native->connection() : nullptr;
    }();
    using WaylandFlush = int (*)(void *);
    if (X11) {
        xcb_flush(X11);
    } else if (WaylandDisplay) {
        static const auto FlushWayland = reinterpret_cast<WaylandFlush>(WaylandFunction("wl_display_flush"));
        FlushWayland(WaylandDisplay);
    }
}

struct Pump {
    const char *Name;
    void (*Run)();
};

// The program's pump first, as it stands in src/window/main_window.cpp.
const std::array<Pump, 6> Pumps{{
    {"program",
     [] {
         QCoreApplication::sendPostedEvents();
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         CheckDisplay();
     }},
    {"one",
     [] {
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         CheckDisplay();
     }},
    {"three",
     [] {
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         QCoreApplication::sendPostedEvents();
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         CheckDisplay();
     }},
    {"one_flush",
     [] {
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         FlushDisplay();
         CheckDisplay();
     }},
    {"posted_one_flush",
     [] {
         QCoreApplication::sendPostedEvents();
         QCoreApplication::processEvents(QEventLoop::AllEvents);
         FlushDisplay();
         CheckDisplay();
     }},
    // A control, not a candidate: it paints but dispatches nothing (no
    // input), and shows whether sent_share can tell a frame left waiting.
    {"control_posted_only", [] { QCoreApplication::sendPostedEvents(); }},
}};

// Counts the paints of the picture: a pass whose frame was painted.
class PaintWatch : public QObject
{
protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint) {
            ++Paints;
            WritesAtPaint = Writes;
        }
        return QObject::eventFilter(Watched, Event);
    }
};

// The floor: a bare window that shows one 900 x 600 picture where the
// program shows its frame, and nothing else.
class FloorWindow : public QWidget
{
public:
    QPixmap Shown;
    void Show(const QPixmap &Picture)
    {
        Shown = Picture;
        update(QRect(EdgeWidth, EdgeWidth, FrameWidth, FrameHeight));
    }

protected:
    void paintEvent(QPaintEvent *Event) override
    {
        QPainter Painter(this);
        // A pass repaints the picture alone; the rest only when exposed.
        if (!QRect(EdgeWidth, EdgeWidth, FrameWidth, FrameHeight).contains(Event->rect()))
            Painter.fillRect(rect(), Qt::darkGray);
        if (!Shown.isNull())
            Painter.drawPixmap(EdgeWidth, EdgeWidth, Shown);
    }
};

double Seconds(clockid_t Clock)
{
    timespec Now{};
    clock_gettime(Clock, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

struct Round {
    double WallMs, CpuMs, SentShare, PaintedShare;
};

// PASSES passes, each of which shows the next frame and pumps.
Round Measure(const std::function<void()> &ShowNext, const Pump &P, int Passes)
{
    int Sent = 0;
    int Painted = 0;
    const double Cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double Wall = Seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < Passes; ++i) {
        const std::uint64_t PaintsBefore = Paints;
        ShowNext();
        P.Run();
        Painted += Paints > PaintsBefore;
        Sent += Paints > PaintsBefore && Writes > WritesAtPaint;
    }
    return {(Seconds(CLOCK_MONOTONIC) - Wall) * 1e3 / Passes, (Seconds(CLOCK_PROCESS_CPUTIME_ID) - Cpu) * 1e3 / Passes,
            double(Sent) / Passes, double(Painted) / Passes};
}

void RunRounds(const char *Who, const std::function<void()> &ShowNext, int Repetitions, int Passes)
{
    for (const Pump &P : Pumps) // warm every path once
        Measure(ShowNext, P, Passes / 4 + 1);
    for (int r = 0; r < Repetitions; ++r)
        for (const Pump &P : Pumps) {
            const Round R = Measure(ShowNext, P, Passes);
            std::printf("pass_%s_%s_painted_share %.4f share\n", Who, P.Name, R.PaintedShare);
            // A round in which the window painted nothing (the toolkit held
            // the repaints back, as it does on Wayland for a window the
            // compositor does not show) timed no pass at all.
            if (R.PaintedShare < 0.5)
                continue;
            std::printf("pass_%s_%s_ms %.4f ms\n", Who, P.Name, R.WallMs);
            std::printf("pass_%s_%s_cpu_ms %.4f ms\n", Who, P.Name, R.CpuMs);
            std::printf("pass_%s_%s_sent_share %.4f share\n", Who, P.Name, R.SentShare);
            std::fflush(stdout);
        }
}

bool WaitExposed(QWidget &Window)
{
    const auto Exposed = [&Window] { return Window.windowHandle() && Window.windowHandle()->isExposed(); };
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Exposed() && std::chrono::steady_clock::now() < Limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return Exposed();
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string Who = argc > 1 ? argv[1] : "";
    const int Repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    const int Passes = argc > 3 ? std::atoi(argv[3]) : 500;
    if ((Who != "program" && Who != "floor") || Repetitions < 1 || Passes < 1) {
        std::fprintf(stderr, "usage: bench_pass program|floor [REPETITIONS [PASSES]]\n");
        return 2;
    }
    MainThread = gettid();
    static char Name[] = "bench_pass";
    static char *QtArguments[] = {Name, nullptr};
    static int QtCount = 1;
    QApplication Application(QtCount, QtArguments);
    PaintWatch Watch;

    std::unique_ptr<KAV_Deredivaz> Program;
    std::unique_ptr<FloorWindow> Floor;
    std::array<QPixmap, FrameCount> Pictures;
    std::function<void()> ShowNext;
    int Slot = 0;
    if (Who == "program") {
        Program = std::make_unique<KAV_Deredivaz>();
        if (!ShowPlayingWindow(*Program)) {
            std::fprintf(stderr, "bench_pass: the window never became visible\n");
            return 2;
        }
        Program->Picture1->installEventFilter(&Watch);
        Program->State.Delay = 0;
        // The program's pass, its pump aside.
        ShowNext = [&] {
            ApplyStepRules(Program->State);
            Program->ShowPicture(Program->Frames[Program->State.FramePos]);
            BusyCount(Program->State.Delay, Program->BusySink);
        };
    } else {
        for (int n = 1; n <= FrameCount; ++n) {
            QString Error;
            Pictures[n - 1] = QPixmap::fromImage(DecodeFrame(FrameBytes(n), Error), Qt::NoFormatConversion);
            if (Pictures[n - 1].isNull()) {
                std::fprintf(stderr, "bench_pass: frame %d: %s\n", n, qPrintable(Error));
                return 2;
            }
        }
        Floor = std::make_unique<FloorWindow>();
        Floor->setAttribute(Qt::WA_OpaquePaintEvent);
        Floor->setFixedSize(ClientWidth, ClientHeight);
        Floor->show();
        if (!WaitExposed(*Floor)) {
            std::fprintf(stderr, "bench_pass: the window never became visible\n");
            return 2;
        }
        Floor->installEventFilter(&Watch);
        ShowNext = [&] {
            Slot = (Slot + 1) % FrameCount;
            Floor->Show(Pictures[Slot]);
        };
    }
    QMetaObject::invokeMethod(
        &Application,
        [&] {
            RunRounds(Who.c_str(), ShowNext, Repetitions, Passes);
            std::fflush(nullptr);
            // The program's window ends the process outright when it closes.
            std::_Exit(0);
        },
        Qt::QueuedConnection);
    return Application.exec();
}
