// The checks of what the program does when memory runs out use up the heap of
// a child, without harm to the test itself: the test program run again
// (RunSelf, in run_process.h) or a forked copy of the test (RunInChild).
#pragma once

#include <QByteArray>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The sanitizers' allocators reserve terabytes of address space and cannot
// run under a limit on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAV_HEAP_LIMIT_UNUSABLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAV_HEAP_LIMIT_UNUSABLE 1
#endif
#endif

struct ChildEnding {
    int Status;
    QByteArray Err;
};

// Limits the address space to 16 MiB above what the process holds now, then
// takes every block the heap still gives, down to blocks of Smallest bytes:
// after it, an allocation of Smallest bytes or more fails.
//
// Spare keeps that many blocks of half of Smallest free for the small
// allocations of the code under test (its error's text, say), each between
// two blocks still held so that no two can join into one of Smallest. Without
// them what is left for small allocations is whatever the heap happens to
// hold, which differs between C libraries: glibc 2.41 was seen to leave none
// once the JPEG decoder had taken its first buffers.
inline void UseUpHeap(std::size_t Smallest, int Spare = 0)
{
    const std::size_t SpareSize = Smallest / 2;
    void *Spares[64] = {};
    const int Taken = Spare > 0 && SpareSize > 0 ? std::min(2 * Spare, 64) : 0;
    for (int k = 0; k < Taken; ++k)
        Spares[k] = std::malloc(SpareSize);
    std::size_t Pages = 0;
    if (FILE *Statm = std::fopen("/proc/self/statm", "r")) {
        char Sizes[64];
        if (std::fgets(Sizes, sizeof Sizes, Statm))
            Pages = std::strtoull(Sizes, nullptr, 10);
        std::fclose(Statm);
    }
    rlimit Limit{};
    getrlimit(RLIMIT_AS, &Limit);
    Limit.rlim_cur = Pages * std::size_t(sysconf(_SC_PAGESIZE)) + (std::size_t(16) << 20);
    setrlimit(RLIMIT_AS, &Limit);
    // An emulator may take the limit without applying it (qemu-user does):
    // the heap would then have no end, and the child must not look for it.
    rlimit Applied{};
    if (getrlimit(RLIMIT_AS, &Applied) != 0 || Applied.rlim_cur > Limit.rlim_cur) {
        static const char Why[] = "the limit on the address space did not take hold\n";
        (void)!write(STDERR_FILENO, Why, sizeof Why - 1);
        _exit(4);
    }
    const auto Take = [](std::size_t Size) {
        void *Block = std::malloc(Size);
        // Seen to escape, or the compiler could leave the allocation out.
        asm volatile("" : : "r"(Block) : "memory");
        return Block != nullptr;
    };
    for (std::size_t Size = std::size_t(1) << 20; Size >= Smallest; Size /= 2)
        while (Take(Size)) {
        }
    // Blocks freed earlier wait in lists of their own size.
    for (std::size_t Size = 4096; Size >= Smallest && Size > 0; --Size)
        while (Take(Size)) {
        }
    for (int k = 0; k < Taken; k += 2)
        std::free(Spares[k]);
}

// Runs Body in a child with its standard error caught; a Body that returns or
// throws ends the child with status 2. How the child ended, and what it wrote.
template <typename Work>
ChildEnding RunInChild(Work Body)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {-1, "no pipe"};
    const pid_t Child = fork();
    if (Child == 0) {
        dup2(Pipe[1], STDERR_FILENO);
        close(Pipe[0]);
        // Whatever escapes must not run on in this copy of the test.
        try {
            Body();
        } catch (...) {
        }
        _exit(2);
    }
    close(Pipe[1]);
    QByteArray Err;
    char Buffer[4096];
    for (ssize_t Read; (Read = read(Pipe[0], Buffer, sizeof Buffer)) != 0;) {
        if (Read > 0)
            Err.append(Buffer, Read);
        else if (errno != EINTR)
            break;
    }
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    return {Status, Err};
}
