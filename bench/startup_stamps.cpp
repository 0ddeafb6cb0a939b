// Stamps the moments of a program's start-up on CLOCK_MONOTONIC, loaded with
// LD_PRELOAD into the release build as it is: no bench-only build of the
// program, so what is split is exactly what bench/run times whole. It stands
// between the program and the shared libraries it calls, so it sees only calls
// that cross into one; each stand-in stamps, then calls the real function.
//
//   KAV_STAMPS=FILE LD_PRELOAD=libkav_startup_stamps.so PROGRAM
//
// appends one line a moment to FILE: `pid tid name nanoseconds [detail]`.
//
//   loaded                   this library's start, before the program's own
//   main                     main entered
//   toolkit_begin/_end       QApplication constructed
//   show_begin/_end          QWidget::show
//   activate                 the first WindowActivate event delivered
//   thread_begin/_end        each thread the program or the toolkit starts
//   decode_begin/_end        each JPEG decoded (tjDecompress2), on its thread
//   join_begin/_end          each pthread_join
//   put                      a picture sent to the X server (detail: w x h)
//
// Puts go on every pass once the program plays, so only the first
// few are stamped. Nothing here allocates on the program's heap after start.

// Only the event type is read: no reference to the toolkit from the library
// itself, so that it loads into any process.
#define QT_NO_VERSION_TAGGING
#include <QtCore/qcoreevent.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int Out = -1;
std::atomic<int> PutsLeft{12};
std::atomic<bool> Activated{false};

void Stamp(const char *Name, const char *Detail = "")
{
    if (Out < 0)
        return;
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    char Line[160];
    const int Length = std::snprintf(Line, sizeof Line, "%d %ld %s %lld %s\n", int(getpid()), long(syscall(SYS_gettid)),
                                     Name, static_cast<long long>(Now.tv_sec) * 1000000000LL + Now.tv_nsec, Detail);
    // One write a line, appended: lines of several processes never mix.
    if (Length > 0 && write(Out, Line, std::size_t(Length)) < 0)
        Out = -1;
}

// The real function: the next definition in the global scope, else the one
// in Library, which the toolkit's plugins load out of that scope.
template <typename Function>
Function Real(const char *Name, const char *Library = nullptr)
{
    void *Found = dlsym(RTLD_NEXT, Name);
    if (!Found && Library)
        if (void *Handle = dlopen(Library, RTLD_LAZY | RTLD_NOLOAD))
            Found = dlsym(Handle, Name);
    if (!Found)
        std::abort();
    return reinterpret_cast<Function>(Found);
}

__attribute__((constructor)) void Open()
{
    const char *Path = std::getenv("KAV_STAMPS");
    if (!Path || !*Path)
        return;
    Out = open(Path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    Stamp("loaded");
}

using Main = int (*)(int, char **, char **);
Main ProgramMain = nullptr;

int StampedMain(int Argc, char **Argv, char **Environment)
{
    Stamp("main");
    return ProgramMain(Argc, Argv, Environment);
}

struct ThreadStart {
    void *(*Routine)(void *);
    void *Argument;
};

void *StampedThread(void *Start)
{
    const ThreadStart Copy = *static_cast<ThreadStart *>(Start);
    std::free(Start);
    Stamp("thread_begin");
    void *Result = Copy.Routine(Copy.Argument);
    Stamp("thread_end");
    return Result;
}

} // namespace

extern "C" {

int __libc_start_main(Main ProgramEntry, int Argc, char **Argv, void (*Init)(), void (*Fini)(), void (*RtldFini)(),
                      void *StackEnd)
{
    using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);
    ProgramMain = ProgramEntry;
    return Real<Start>("__libc_start_main")(StampedMain, Argc, Argv, Init, Fini, RtldFini, StackEnd);
}

int pthread_create(pthread_t *Thread, const pthread_attr_t *Attributes, void *(*Routine)(void *), void *Argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create RealCreate = Real<Create>("pthread_create");
    auto *Start = static_cast<ThreadStart *>(std::malloc(sizeof(ThreadStart)));
    if (!Start || Out < 0) {
        std::free(Start);
        return RealCreate(Thread, Attributes, Routine, Argument);
    }
    *Start = {Routine, Argument};
    const int Result = RealCreate(Thread, Attributes, StampedThread, Start);
    if (Result != 0)
        std::free(Start);
    return Result;
}

int pthread_join(pthread_t Thread, void **Result)
{
    using Join = int (*)(pthread_t, void **);
    static const Join RealJoin = Real<Join>("pthread_join");
    Stamp("join_begin");
    const int Status = RealJoin(Thread, Result);
    Stamp("join_end");
    return Status;
}

int tjDecompress2(void *Handle, const unsigned char *Jpeg, unsigned long Size, unsigned char *Pixels, int Width,
                  int Pitch, int Height, int PixelFormat, int Flags)
{
    using Decompress = int (*)(void *, const unsigned char *, unsigned long, unsigned char *, int, int, int, int, int);
    static const Decompress RealDecompress = Real<Decompress>("tjDecompress2", "libturbojpeg.so.0");
    Stamp("decode_begin");
    const int Status = RealDecompress(Handle, Jpeg, Size, Pixels, Width, Pitch, Height, PixelFormat, Flags);
    Stamp("decode_end");
    return Status;
}

// QApplication::QApplication(int &, char **, int)
void _ZN12QApplicationC1ERiPPci(void *Self, int &Argc, char **Argv, int Flags)
{
    using Construct = void (*)(void *, int &, char **, int);
    Stamp("toolkit_begin");
    Real<Construct>("_ZN12QApplicationC1ERiPPci")(Self, Argc, Argv, Flags);
    Stamp("toolkit_end");
}

// QWidget::show()
void _ZN7QWidget4showEv(void *Self)
{
    using Show = void (*)(void *);
    static const Show RealShow = Real<Show>("_ZN7QWidget4showEv");
    Stamp("show_begin");
    RealShow(Self);
    Stamp("show_end");
}

// Events reach their receivers through three entry points of QtCore; the
// first activation may come through any of them.
namespace {
void Delivering(QEvent *Event)
{
    if (Event && Event->type() == QEvent::WindowActivate && !Activated.exchange(true))
        Stamp("activate");
}
using Deliver = bool (*)(void *, QEvent *);
} // namespace

// QCoreApplication::notifyInternal2(QObject *, QEvent *)
bool _ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent(void *Receiver, QEvent *Event)
{
    static const Deliver RealDeliver = Real<Deliver>("_ZN16QCoreApplication15notifyInternal2EP7QObjectP6QEvent");
    Delivering(Event);
    return RealDeliver(Receiver, Event);
}

// QCoreApplication::sendEvent(QObject *, QEvent *)
bool _ZN16QCoreApplication9sendEventEP7QObjectP6QEvent(void *Receiver, QEvent *Event)
{
    static const Deliver RealDeliver = Real<Deliver>("_ZN16QCoreApplication9sendEventEP7QObjectP6QEvent");
    Delivering(Event);
    return RealDeliver(Receiver, Event);
}

// QCoreApplication::sendSpontaneousEvent(QObject *, QEvent *)
bool _ZN16QCoreApplication20sendSpontaneousEventEP7QObjectP6QEvent(void *Receiver, QEvent *Event)
{
    static const Deliver RealDeliver = Real<Deliver>("_ZN16QCoreApplication20sendSpontaneousEventEP7QObjectP6QEvent");
    Delivering(Event);
    return RealDeliver(Receiver, Event);
}

// The xcb backing store's two ways to send a picture: shared memory, or the
// pixels in the request.
uint32_t xcb_shm_put_image(void *Connection, uint32_t Drawable, uint32_t Gc, uint16_t TotalWidth, uint16_t TotalHeight,
                           uint16_t SourceX, uint16_t SourceY, uint16_t SourceWidth, uint16_t SourceHeight, int16_t X,
                           int16_t Y, uint8_t Depth, uint8_t Format, uint8_t SendEvent, uint32_t Segment,
                           uint32_t Offset)
{
    using Put = uint32_t (*)(void *, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                             int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    static const Put RealPut = Real<Put>("xcb_shm_put_image", "libxcb-shm.so.0");
    if (PutsLeft.fetch_sub(1) > 0) {
        char Detail[32];
        std::snprintf(Detail, sizeof Detail, "%ux%u", SourceWidth, SourceHeight);
        Stamp("put", Detail);
    }
    return RealPut(Connection, Drawable, Gc, TotalWidth, TotalHeight, SourceX, SourceY, SourceWidth, SourceHeight, X, Y,
                   Depth, Format, SendEvent, Segment, Offset);
}

uint32_t xcb_put_image(void *Connection, uint8_t Format, uint32_t Drawable, uint32_t Gc, uint16_t Width,
                       uint16_t Height, int16_t X, int16_t Y, uint8_t LeftPad, uint8_t Depth, uint32_t Length,
                       const uint8_t *Data)
{
    using Put = uint32_t (*)(void *, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t,
                             uint8_t, uint32_t, const uint8_t *);
    static const Put RealPut = Real<Put>("xcb_put_image", "libxcb.so.1");
    if (PutsLeft.fetch_sub(1) > 0) {
        char Detail[32];
        std::snprintf(Detail, sizeof Detail, "%ux%u", Width, Height);
        Stamp("put", Detail);
    }
    return RealPut(Connection, Format, Drawable, Gc, Width, Height, X, Y, LeftPad, Depth, Length, Data);
}
}
