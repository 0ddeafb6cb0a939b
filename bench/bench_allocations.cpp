// Counts the heap allocations of the playback pass and says whose they are.
//
// The allocator is replaced in this executable (malloc and friends forward to
// glibc's own entry points, operator new to those), so every allocation of the
// process passes through here, whether it comes from the program's code, which
// is linked into this executable, or from the toolkit's shared libraries. Each
// allocation's call stack is kept, and the allocation is charged to the
// program or to the toolkit's event and paint path (the rule is at the end of
// main).
//
//   bench_allocations [PASSES]     (default 10000; run with QT_QPA_PLATFORM=offscreen)
//
// Prints `name value unit` lines, then to stderr every distinct call stack
// with its count per pass.

#include "bench_app.h"
#include "window/main_window.h"

#include <QApplication>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::uintptr_t OwnTextBegin = 0;
std::uintptr_t OwnTextEnd = 0;

bool IsOwn(std::uintptr_t Address)
{
    return Address >= OwnTextBegin && Address < OwnTextEnd;
}

// Only the thread that runs the passes counts, and only while it is asked to;
// the guard keeps the stack walk's own needs out of the count.
thread_local bool Counting = false;
thread_local bool Walking = false;
std::uint64_t Allocations = 0;

// Every distinct call stack seen, with how often; kept without allocating.
constexpr int Depth = 64;
struct Stack {
    std::uint64_t Hash;
    std::uint64_t Count;
    int Frames;
    std::array<void *, Depth> Return;
};
std::array<Stack, 2048> Stacks{};
std::uint64_t Unrecorded = 0;

void Record(void *Caller)
{
    if (!Counting || Walking)
        return;
    Walking = true;
    ++Allocations;
    std::array<void *, Depth> Return{};
    const int Frames = backtrace(Return.data(), Depth);
    // The walk starts inside this file; the direct caller of the allocator
    // goes first so that every stack begins at the code that asked.
    int First = 0;
    while (First < Frames && Return[First] != Caller)
        ++First;
    if (First == Frames) {
        Return[0] = Caller;
        First = 0;
    }
    std::uint64_t Hash = 1469598103934665603ULL;
    for (int i = First; i < Frames; ++i)
        Hash = (Hash ^ reinterpret_cast<std::uintptr_t>(Return[i])) * 1099511628211ULL;
    std::size_t Slot = Hash % Stacks.size();
    for (std::size_t Probe = 0; Probe < Stacks.size(); ++Probe, Slot = (Slot + 1) % Stacks.size()) {
        Stack &S = Stacks[Slot];
        if (S.Count == 0) {
            S.Hash = Hash;
            S.Frames = Frames - First;
            std::copy(Return.begin() + First, Return.begin() + Frames, S.Return.begin());
        }
        if (S.Hash == Hash) {
            ++S.Count;
            Walking = false;
            return;
        }
    }
    ++Unrecorded;
    Walking = false;
}

int FindOwnText(dl_phdr_info *Info, size_t, void *)
{
    // The first object is the executable itself.
    for (int i = 0; i < Info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &Segment = Info->dlpi_phdr[i];
        if (Segment.p_type == PT_LOAD && (Segment.p_flags & PF_X)) {
            OwnTextBegin = Info->dlpi_addr + Segment.p_vaddr;
            OwnTextEnd = OwnTextBegin + Segment.p_memsz;
        }
    }
    return 1;
}

std::string FunctionAt(void *Address)
{
    Dl_info Info{};
    // A return address points just past its call; step back into the call.
    if (!dladdr(static_cast<char *>(Address) - 1, &Info) || !Info.dli_sname)
        return std::string("?? in ") + (Info.dli_fname ? Info.dli_fname : "?");
    int Status = 0;
    char *Plain = abi::__cxa_demangle(Info.dli_sname, nullptr, nullptr, &Status);
    std::string Name = Status == 0 && Plain ? Plain : Info.dli_sname;
    std::free(Plain);
    return Name;
}

void *NewOrThrow(size_t Size, void *Caller)
{
    Record(Caller);
    if (void *Block = __libc_malloc(Size ? Size : 1))
        return Block;
    throw std::bad_alloc();
}

void *AlignedNewOrThrow(size_t Size, std::align_val_t Alignment, void *Caller)
{
    Record(Caller);
    if (void *Block = __libc_memalign(static_cast<size_t>(Alignment), Size ? Size : 1))
        return Block;
    throw std::bad_alloc();
}

} // namespace

extern "C" {
void *malloc(size_t Size)
{
    Record(__builtin_return_address(0));
    return __libc_malloc(Size);
}
void *calloc(size_t Count, size_t Size)
{
    Record(__builtin_return_address(0));
    return __libc_calloc(Count, Size);
}
void *realloc(void *Block, size_t Size)
{
    Record(__builtin_return_address(0));
    return __libc_realloc(Block, Size);
}
void free(void *Block)
{
    __libc_free(Block);
}
void *memalign(size_t Alignment, size_t Size)
{
    Record(__builtin_return_address(0));
    return __libc_memalign(Alignment, Size);
}
void *aligned_alloc(size_t Alignment, size_t Size)
{
    Record(__builtin_return_address(0));
    return __libc_memalign(Alignment, Size);
}
int posix_memalign(void **Out, size_t Alignment, size_t Size)
{
    Record(__builtin_return_address(0));
    void *Block = __libc_memalign(Alignment, Size);
    if (!Block)
        return ENOMEM;
    *Out = Block;
    return 0;
}
}

// clang-format off
void *operator new(size_t Size) { return NewOrThrow(Size, __builtin_return_address(0)); }
void *operator new[](size_t Size) { return NewOrThrow(Size, __builtin_return_address(0)); }
void *operator new(size_t Size, const std::nothrow_t &) noexcept
{
    Record(__builtin_return_address(0));
    return __libc_malloc(Size ? Size : 1);
}
void *operator new[](size_t Size, const std::nothrow_t &) noexcept
{
    Record(__builtin_return_address(0));
    return __libc_malloc(Size ? Size : 1);
}
void *operator new(size_t Size, std::align_val_t Alignment)
{
    return AlignedNewOrThrow(Size, Alignment, __builtin_return_address(0));
}
void *operator new[](size_t Size, std::align_val_t Alignment)
{
    return AlignedNewOrThrow(Size, Alignment, __builtin_return_address(0));
}
void operator delete(void *Block) noexcept { __libc_free(Block); }
void operator delete[](void *Block) noexcept { __libc_free(Block); }
void operator delete(void *Block, size_t) noexcept { __libc_free(Block); }
void operator delete[](void *Block, size_t) noexcept { __libc_free(Block); }
void operator delete(void *Block, std::align_val_t) noexcept { __libc_free(Block); }
void operator delete[](void *Block, std::align_val_t) noexcept { __libc_free(Block); }
void operator delete(void *Block, size_t, std::align_val_t) noexcept { __libc_free(Block); }
void operator delete[](void *Block, size_t, std::align_val_t) noexcept { __libc_free(Block); }
// clang-format on

int main(int argc, char *argv[])
{
    const long Passes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    dl_iterate_phdr(FindOwnText, nullptr);

    BenchApplication Application;
    auto *Window = new KAV_Deredivaz;
    if (!ShowPlayingWindow(*Window)) {
        std::fprintf(stderr, "bench_allocations: the window never became visible\n");
        return 2;
    }
    Window->State.Delay = 0;

    // Lets every cache the first passes fill be filled before counting.
    for (int i = 0; i < 200; ++i)
        Window->PlaybackPass();
    const std::uint64_t PumpsBefore = Window->PumpCount;

    // The first stack walk loads the unwinder, which allocates.
    {
        void *Warm[4];
        backtrace(Warm, 4);
    }
    Counting = true;
    for (long i = 0; i < Passes; ++i)
        Window->PlaybackPass();
    Counting = false;

    const double Per = static_cast<double>(Passes);
    // Whose is each allocation: found from the innermost frame of the
    // program's own code (this executable) on its stack.
    //  - That frame called the allocator itself (its own code, or a toolkit
    //    template compiled into it): the program's.
    //  - That frame is the event pump: the toolkit's event and paint dispatch.
    //  - It called the painter (QPainter) or asked for a repaint
    //    (QWidget::update / repaint): the toolkit's paint path, which any
    //    program that shows a new picture has to go through.
    //  - Anything else the program's code asked the toolkit for (a string, a
    //    region, a list...): the program's.
    std::uint64_t Own = 0, Dispatch = 0, Painter = 0, Request = 0;
    struct Line {
        std::uint64_t Count;
        std::string Whose;
        std::string Trace;
    };
    std::vector<Line> Lines;
    auto Starts = [](const std::string &Name, const char *Prefix) { return Name.rfind(Prefix, 0) == 0; };
    for (const Stack &S : Stacks) {
        if (!S.Count)
            continue;
        std::string Trace;
        for (int i = 0; i < S.Frames && i < 14; ++i)
            Trace += "\n      " + FunctionAt(S.Return[i]);
        int Inner = 0;
        while (Inner < S.Frames && !IsOwn(reinterpret_cast<std::uintptr_t>(S.Return[Inner])))
            ++Inner;
        std::string Whose;
        const std::string Caller = Inner < S.Frames ? FunctionAt(S.Return[Inner]) : "";
        const std::string Callee = Inner > 0 && Inner < S.Frames ? FunctionAt(S.Return[Inner - 1]) : "";
        if (Inner == 0) {
            Own += S.Count;
            Whose = "own (the program's code allocates)";
        } else if (Inner == S.Frames || Caller == "KAV_Deredivaz::PumpEvents()") {
            Dispatch += S.Count;
            Whose = "toolkit (event and paint dispatch in the pump)";
        } else if (Starts(Callee, "QPainter::")) {
            Painter += S.Count;
            Whose = "toolkit (the painter, from " + Caller + ")";
        } else if (Starts(Callee, "QWidget::update(") || Starts(Callee, "QWidget::repaint(")) {
            Request += S.Count;
            Whose = "toolkit (the repaint request, from " + Caller + ")";
        } else {
            Own += S.Count;
            Whose = "own (" + Caller + " asks the toolkit)";
        }
        Lines.push_back({S.Count, Whose, Trace});
    }
    std::sort(Lines.begin(), Lines.end(), [](const Line &a, const Line &b) { return a.Count > b.Count; });
    for (const Line &L : Lines)
        std::fprintf(stderr, "%.3f/pass %s:%s\n", L.Count / Per, L.Whose.c_str(), L.Trace.c_str());

    std::printf("passes %ld count\n", Passes);
    std::printf("pumps %llu count\n", static_cast<unsigned long long>(Window->PumpCount - PumpsBefore));
    std::printf("allocations_per_pass %.3f count\n", Allocations / Per);
    std::printf("own_allocations_per_pass %.3f count\n", Own / Per);
    std::printf("toolkit_allocations_per_pass %.3f count\n", (Dispatch + Painter + Request) / Per);
    std::printf("toolkit_repaint_request_allocations_per_pass %.3f count\n", Request / Per);
    std::printf("toolkit_painter_allocations_per_pass %.3f count\n", Painter / Per);
    std::printf("toolkit_dispatch_allocations_per_pass %.3f count\n", Dispatch / Per);
    if (Unrecorded)
        std::printf("unattributed_allocations %llu count\n", static_cast<unsigned long long>(Unrecorded));
    std::fflush(nullptr);
    std::_Exit(0);
}
