// The playback pass and its floor, on whatever display the environment names.
//
//   bench_pass program|floor [ROUNDS [PASSES [start]]]
//
// program: the real window, playing; each pass is the program's own
//          (KAV_Deredivaz::PlaybackPass), at Delay 0, or with `start` at the
//          pace playback starts with.
// floor:   a bare window of the program's size that shows the next of the 18
//          frames, 900 x 600, where the program shows its frame, each pass,
//          then runs the program's own pump (KAV_Deredivaz::PumpEvents, of a
//          program window that is never shown, which also decodes the frames
//          as the program does): what a pass cannot go below with the toolkit
//          as it is.
//
// Like the program's loop, the passes run inside a queued call, which is
// where the toolkit's dispatcher behaves as it does for the program. Prints
// `name value unit` lines, one a round of PASSES passes (after a round to warm
// up):
//
//   pass_<who>_ms      wall time a pass
//   pass_<who>_cpu_ms  processor time of the process a pass
//
// A round in which fewer than half the passes had their new frame painted
// (the toolkit holds repaints back, as it does on Wayland for a window the
// compositor does not show) timed no pass at all: it prints
// `pass_<who>_unpainted_round 1 count` instead.

#include "bench_app.h"
#include "kav_constants.h"
#include "window/main_window.h"

#include <QFrame>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <time.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// Paints of the picture: a pass whose frame was painted adds one.
std::uint64_t Paints = 0;

class PaintWatch : public QObject
{
protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(Watched, Event);
    }
};

// The floor: a bare window that shows one 900 x 600 picture where the program
// shows its frame, and nothing else.
class FloorWindow : public QWidget
{
public:
    void Show(const QPixmap &Picture)
    {
        Shown = Picture;
        update(Place);
    }

protected:
    void paintEvent(QPaintEvent *Event) override
    {
        QPainter Painter(this);
        // A pass repaints the picture alone; the rest only when exposed.
        if (!Place.contains(Event->rect()))
            Painter.fillRect(rect(), Qt::darkGray);
        if (!Shown.isNull())
            Painter.drawPixmap(Place.topLeft(), Shown);
    }

private:
    const QRect Place{EdgeWidth, EdgeWidth, FrameWidth, FrameHeight};
    QPixmap Shown;
};

double Seconds(clockid_t Clock)
{
    timespec Now{};
    clock_gettime(Clock, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) * 1e-9;
}

// One round of Passes passes; prints its figures if Print.
void Round(const char *Who, const std::function<void()> &Pass, int Passes, bool Print)
{
    int Painted = 0;
    const double Cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double Wall = Seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < Passes; ++i) {
        const std::uint64_t Before = Paints;
        Pass();
        Painted += Paints > Before;
    }
    const double WallMs = (Seconds(CLOCK_MONOTONIC) - Wall) * 1e3 / Passes;
    const double CpuMs = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - Cpu) * 1e3 / Passes;
    if (!Print)
        return;
    if (2 * Painted < Passes) {
        std::printf("pass_%s_unpainted_round 1 count\n", Who);
    } else {
        std::printf("pass_%s_ms %.4f ms\n", Who, WallMs);
        std::printf("pass_%s_cpu_ms %.4f ms\n", Who, CpuMs);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string Who = argc > 1 ? argv[1] : "";
    const int Rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int Passes = argc > 3 ? std::atoi(argv[3]) : 500;
    const bool AtStartPace = argc > 4 && std::strcmp(argv[4], "start") == 0;
    if ((Who != "program" && Who != "floor") || Rounds < 1 || Passes < 1 || (argc > 4 && !AtStartPace) || argc > 5) {
        std::fprintf(stderr, "usage: bench_pass program|floor [ROUNDS [PASSES [start]]]\n");
        return 2;
    }
    BenchApplication Application;
    PaintWatch Watch;

    // The program's window: shown and playing, or, for the floor, only built.
    auto Program = std::make_unique<KAV_Deredivaz>();
    std::unique_ptr<FloorWindow> Floor;
    std::array<QPixmap, FrameCount> Pictures;
    int Slot = 0;
    std::function<void()> Pass;
    if (Who == "program") {
        if (!ShowPlayingWindow(*Program)) {
            std::fprintf(stderr, "bench_pass: the window never became visible\n");
            return 2;
        }
        Program->Picture1->installEventFilter(&Watch);
        if (!AtStartPace)
            Program->State.Delay = 0;
        Pass = [&] { Program->PlaybackPass(); };
    } else {
        Floor = std::make_unique<FloorWindow>();
        Floor->setAttribute(Qt::WA_OpaquePaintEvent);
        Floor->setFixedSize(ClientWidth, ClientHeight);
        Floor->show();
        if (!QTest::qWaitForWindowExposed(Floor.get(), 20000)) {
            std::fprintf(stderr, "bench_pass: the window never became visible\n");
            return 2;
        }
        Floor->installEventFilter(&Watch);
        for (int n = 1; n <= FrameCount; ++n)
            Pictures[n - 1] = Program->HolderPicture(n);
        Pass = [&] {
            Slot = (Slot + 1) % FrameCount;
            Floor->Show(Pictures[Slot]);
            Program->PumpEvents();
        };
    }
    QMetaObject::invokeMethod(
        &Application,
        [&] {
            Round(Who.c_str(), Pass, Passes / 4 + 1, false);
            for (int r = 0; r < Rounds; ++r)
                Round(Who.c_str(), Pass, Passes, true);
            std::fflush(nullptr);
            // The program's window ends the process outright when it closes.
            std::_Exit(0);
        },
        Qt::QueuedConnection);
    return Application.exec();
}
