// The hand-off of the frames from the decoding's worker threads to the window:
// what the workers leave in the block is exactly what a decode of each frame
// on this thread gives, and the window's holders show those very pixels.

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
    void everyFrameDecodedExactly_data();
    void everyFrameDecodedExactly();
    void windowTakesAnEarlierDecoding();
    void workersEndWithTheDecoding();
    void memoryRunsOutWhileDecoding();
    void workersLeaveNoAddressSpaceBehind();
};

void TestFrameDecoding::everyFrameDecodedExactly_data()
{
    QTest::addColumn<int>("Workers");
    QTest::newRow("on one worker thread") << 1;
    QTest::newRow("on two worker threads") << 2;
    // More workers than some frames get: a machine with many processors.
    QTest::newRow("on eight worker threads") << 8;
    // Without workers, the thread that finishes decodes every frame itself.
    QTest::newRow("on the finishing thread alone") << 0;
}

void TestFrameDecoding::everyFrameDecodedExactly()
{
    QFETCH(int, Workers);
    FrameDecoding Decoding(Workers);
    QCOMPARE(Decoding.Started(), Workers);
    std::shared_ptr<uchar> Block;
    QCOMPARE(Decoding.Finish(Block), QString());
    QCOMPARE(Decoding.Started(), 0);
    QVERIFY(Block);
    for (int n = 1; n <= FrameCount; ++n) {
        const QImage Shared(Block.get() + (n - 1) * DecodedFrameBytes, FrameWidth, FrameHeight, FrameWidth * 4,
                            QImage::Format_RGB32);
        QString Error;
        const QImage Fresh = DecodeFrame(FrameBytes(n), Error);
        QVERIFY2(!Fresh.isNull(), qPrintable(Error));
        QVERIFY2(Shared == Fresh, qPrintable(QStringLiteral("frame %1 differs").arg(n)));
    }
}

void TestFrameDecoding::windowTakesAnEarlierDecoding()
{
    FrameDecoding Decoding(2);
    KAV_Deredivaz Window(nullptr, &Decoding);
    const uchar *First = nullptr;
    for (int n = 1; n <= FrameCount; ++n) {
        const auto *Holder = Window.findChild<QLabel *>(QStringLiteral("Image%1").arg(n));
        QVERIFY(Holder);
        QVERIFY(Holder->isHidden());
        // The holders wrap the one block the workers wrote, without a copy.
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
// early) still waits for its workers, which write into its block: under the
// sanitizers a worker left running would write into freed memory.
void TestFrameDecoding::workersEndWithTheDecoding()
{
    for (int Round = 0; Round < 4; ++Round) {
        auto Decoding = std::make_unique<FrameDecoding>(FrameDecoding::MaxWorkers);
        QCOMPARE(Decoding->Started(), FrameDecoding::MaxWorkers);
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
        FrameDecoding Decoding(0);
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

// How much the address space grew over a decoding with Workers workers, in a
// child of its own so that each starts from the same heap.
long GrowthOverDecoding(int Workers)
{
    const ChildEnding End = RunInChild([Workers] {
        const long Before = AddressSpaceKiB();
        {
            FrameDecoding Decoding(Workers);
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

// Once the workers are joined, the address space is what one thread alone
// leaves behind: the limit the program needs does not grow with the number of
// processors.
void TestFrameDecoding::workersLeaveNoAddressSpaceBehind()
{
#if defined(KAV_HEAP_LIMIT_UNUSABLE)
    QSKIP("the sanitizers map memory of their own for every thread");
#endif
    // /proc/self/status there tells the emulator's own address space.
    KAV_SKIP_UNDER_EMULATION("the address space of a process of its own");
    const long Alone = GrowthOverDecoding(0);
    QVERIFY(Alone >= 0);
    for (const int Workers : {1, 2, 8}) {
        const long Growth = GrowthOverDecoding(Workers);
        QVERIFY(Growth >= 0);
        // Less than one worker's stack of difference.
        QVERIFY2(Growth - Alone < 128, qPrintable(QStringLiteral("%1 workers: %2 KiB more than none")
                                                      .arg(Workers).arg(Growth - Alone)));
    }
}

QTEST_MAIN(TestFrameDecoding)
#include "test_frame_decoding.moc"
