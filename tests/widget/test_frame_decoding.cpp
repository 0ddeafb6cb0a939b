// The hand-off of the frames from the decoding's thread to the window: the
// window's holders wrap the very block the decoding wrote, the thread never
// outlives its decoding, a decoding short of memory says so, and the thread
// leaves little address space behind. (The pixels themselves, by every
// way a frame gets decoded, are checked in test_frame_colours.) The decodings
// short of memory and those whose address space is measured run in a child
// of their own: this same program, started in the role "short-of-memory" or
// "growth", whose heap nothing else has touched yet.

#include "frames/frame_set.h"
#include "window/main_window.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include "emulation.h"
#include "heap_child.h"
#include "run_process.h"

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

// ----------------------------------------------------------- the children --

// The address space the process holds, in KiB.
long AddressSpaceKiB()
{
    QFile Status(QStringLiteral("/proc/self/status"));
    if (!Status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &Line : Status.readAll().split('\n'))
        if (Line.startsWith("VmSize:"))
            return Line.mid(7).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A decoding without threads that has the frames' block in hand, and then
// not one block of 8 KiB or more left on the heap, but a few small ones for
// the decoder's handle and the words of the report: tells why it failed, with
// write() and then _exit(), which ask the used-up heap for nothing more.
int ShortOfMemoryChild(int, char *[])
{
    FrameDecoding Decoding(FrameDecoding::Thread::None);
    UseUpHeap(8192, 16);
    std::shared_ptr<uchar> Block;
    const QByteArray Why = Decoding.Finish(Block).toUtf8();
    (void)!write(STDOUT_FILENO, Why.constData(), std::size_t(Why.size()));
    _exit(0);
}

// One decoding, with threads ("threads") or without ("none"): tells by how
// much it grew the address space.
int GrowthChild(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const QByteArray Decoder = argv[1];
    if (Decoder != "threads" && Decoder != "none")
        return 2;
    const long Before = AddressSpaceKiB();
    {
        FrameDecoding Decoding(Decoder == "threads" ? FrameDecoding::Thread::Start : FrameDecoding::Thread::None);
        std::shared_ptr<uchar> Block;
        if (const QString Why = Decoding.Finish(Block); !Why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(Why));
            return 3;
        }
    }
    std::printf("%ld\n", AddressSpaceKiB() - Before);
    return 0;
}

// ------------------------------------------------------------- the parent --

// Generous: a sanitizer's build on a loaded machine starts slowly.
constexpr int ChildTimeoutMs = 120000;

QString Ending(const ProcessRun &Run)
{
    return QStringLiteral("ended %1, exit %2: %3")
        .arg(Run.Ended ? QStringLiteral("by itself") : QStringLiteral("killed"))
        .arg(Run.Code)
        .arg(QString::fromLocal8Bit(Run.Err));
}

} // namespace

class TestFrameDecoding : public QObject
{
    Q_OBJECT

private slots:
    void windowTakesAnEarlierDecoding();
    void threadEndsWithTheDecoding();
    void memoryRunsOutWhileDecoding();
    void threadLeavesLittleAddressSpace();
};

void TestFrameDecoding::windowTakesAnEarlierDecoding()
{
    FrameDecoding Decoding;
    QVERIFY(Decoding.Threads() > 0);
    KAV_Deredivaz Window(nullptr, &Decoding);
    QCOMPARE(Decoding.Threads(), 0);
    const uchar *First = nullptr;
    for (int n = 1; n <= FrameCount; ++n) {
        const auto *Holder = Window.findChild<QLabel *>(QStringLiteral("Image%1").arg(n));
        QVERIFY(Holder);
        QVERIFY(Holder->isHidden());
        // The holders wrap the one block the decoding wrote, without a copy.
        const uchar *Bits = Holder->pixmap().toImage().constBits();
        if (n == 1)
            First = Bits;
        QCOMPARE(Bits, First + (n - 1) * DecodedFrameBytes);
    }
    // The decoding was used up: the next one gets a block of its own.
    std::shared_ptr<uchar> Next;
    QCOMPARE(Decoding.Finish(Next), QString());
    QVERIFY(Next.get() != First);
}

// A decoding that ends before anyone takes its frames (the program stopped
// early) still waits for its thread, which writes into its block: under the
// sanitizers a thread left running would write into freed memory.
void TestFrameDecoding::threadEndsWithTheDecoding()
{
    for (int Round = 0; Round < 4; ++Round) {
        auto Decoding = std::make_unique<FrameDecoding>();
        QVERIFY(Decoding->Threads() > 0);
        Decoding.reset();
    }
}

// With the frames' block in hand but no room left for the decoder's working
// buffers, the frames themselves are whole: the report says memory ran out,
// and does not blame a frame.
void TestFrameDecoding::memoryRunsOutWhileDecoding()
{
#if defined(KAV_HEAP_LIMIT_UNUSABLE)
    QSKIP("the sanitizers' allocators cannot run under a limit on the address space");
#endif
    KAV_SKIP_UNDER_EMULATION("a limit on the address space");
    const ProcessRun End = RunSelf(QStringLiteral("short-of-memory"), {}, ChildTimeoutMs);
    QVERIFY2(End.Ended && End.Code == 0, qPrintable(Ending(End)));
    QVERIFY2(End.Out.startsWith("not enough memory to decode frame 1: "), End.Out.constData());
}

// Once the threads are joined, the address space is about what a decoding
// without them leaves behind: their small stacks, which the C library
// keeps for later threads, and not one of the system's default size (the
// stack limit, often 8 MiB) that the limit the program needs would have to
// make room for; nor a heap of their own, 64 MiB of address space each, for
// in a fresh process no thread has made one before them.
void TestFrameDecoding::threadLeavesLittleAddressSpace()
{
#if defined(KAV_HEAP_LIMIT_UNUSABLE)
    QSKIP("the sanitizers map memory of their own for every thread");
#endif
    // /proc/self/status there tells the emulator's own address space.
    KAV_SKIP_UNDER_EMULATION("the address space of a process of its own");
    long Growth[2] = {};
    for (const bool Threads : {false, true}) {
        const ProcessRun Run = RunSelf(QStringLiteral("growth"), {Threads ? "threads" : "none"}, ChildTimeoutMs);
        QVERIFY2(Run.Ended && Run.Code == 0, qPrintable(Ending(Run)));
        bool Number = false;
        Growth[Threads] = Run.Out.trimmed().toLong(&Number);
        QVERIFY2(Number && Growth[Threads] >= 0, Run.Out.constData());
    }
    const long Alone = Growth[false], Threaded = Growth[true];
    qInfo("address space grown over a decoding: %ld KiB without threads, %ld KiB with them", Alone, Threaded);
    // A quarter of a MiB a thread is twice what each keeps, and far below a
    // stack of the system's default size.
    const long Bound = FrameDecoding::MaxDecodingThreads * 256L;
    QVERIFY2(Threaded - Alone < Bound,
             qPrintable(QStringLiteral("the threads left %1 KiB more than none").arg(Threaded - Alone)));
}

int main(int argc, char *argv[])
{
    if (const std::optional<int> Code =
            RunChildRole(argc, argv, {{"short-of-memory", ShortOfMemoryChild}, {"growth", GrowthChild}}))
        return *Code;
    QApplication Application(argc, argv);
    Application.setAttribute(Qt::AA_Use96Dpi, true);
    TestFrameDecoding Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "test_frame_decoding.moc"
