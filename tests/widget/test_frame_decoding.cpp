// The hand-off of the frames from the decoding's thread to the window: the
// window's holders wrap the very block the decoding wrote, the thread never
// outlives its decoding, a decoding short of memory says so, and the thread
// leaves little address space behind. (The pixels themselves, by every
// way a frame gets decoded, are checked in test_frame_colours.)

#include "frames/frame_set.h"
#include "window/main_window.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include "emulation.h"
#include "heap_child.h"

#include <memory>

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
    const ChildEnding End = RunInChild([] {
        FrameDecoding Decoding(FrameDecoding::Thread::None);
        UseUpHeap(8192);
        std::shared_ptr<uchar> Block;
        const QByteArray Why = Decoding.Finish(Block).toUtf8();
        (void)!write(STDERR_FILENO, Why.constData(), std::size_t(Why.size()));
        _exit(0);
    });
    QVERIFY2(WIFEXITED(End.Status) && WEXITSTATUS(End.Status) == 0, End.Err.constData());
    QVERIFY2(End.Err.startsWith("not enough memory to decode frame 1: "), End.Err.constData());
}

namespace {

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

// How much the address space grew over a decoding, in a child of its own so
// that each starts from the same heap.
long GrowthOverDecoding(FrameDecoding::Thread Decoder)
{
    const ChildEnding End = RunInChild([Decoder] {
        const long Before = AddressSpaceKiB();
        {
            FrameDecoding Decoding(Decoder);
            std::shared_ptr<uchar> Block;
            if (!Decoding.Finish(Block).isEmpty())
                _exit(3);
        }
        const QByteArray Growth = QByteArray::number(AddressSpaceKiB() - Before);
        (void)!write(STDERR_FILENO, Growth.constData(), std::size_t(Growth.size()));
        _exit(0);
    });
    bool Number = false;
    const long Growth = End.Err.toLong(&Number);
    return WIFEXITED(End.Status) && WEXITSTATUS(End.Status) == 0 && Number ? Growth : -1;
}

} // namespace

// Once the threads are joined, the address space is about what a decoding
// without them leaves behind: their small stacks, which the C library
// keeps for later threads, and not one of the system's default size (the
// stack limit, often 8 MiB) that the limit the program needs would have to
// make room for. (The one heap cannot be judged here: after a fork the C
// library hands the thread a heap that the test's own threads made.)
void TestFrameDecoding::threadLeavesLittleAddressSpace()
{
#if defined(KAV_HEAP_LIMIT_UNUSABLE)
    QSKIP("the sanitizers map memory of their own for every thread");
#endif
    // /proc/self/status there tells the emulator's own address space.
    KAV_SKIP_UNDER_EMULATION("the address space of a process of its own");
    const long Alone = GrowthOverDecoding(FrameDecoding::Thread::None);
    QVERIFY(Alone >= 0);
    const long Threaded = GrowthOverDecoding(FrameDecoding::Thread::Start);
    QVERIFY(Threaded >= 0);
    qInfo("address space grown over a decoding: %ld KiB without threads, %ld KiB with them", Alone, Threaded);
    // A quarter of a MiB a thread is twice what each keeps, and far below a
    // stack of the system's default size.
    const long Bound = FrameDecoding::MaxDecodingThreads * 256L;
    QVERIFY2(Threaded - Alone < Bound,
             qPrintable(QStringLiteral("the threads left %1 KiB more than none").arg(Threaded - Alone)));
}

QTEST_MAIN(TestFrameDecoding)
#include "test_frame_decoding.moc"
