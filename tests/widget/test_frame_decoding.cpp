// The hand-off of the frames from the decoding's worker threads to the window:
// what the workers leave in the block is exactly what a decode of each frame
// on this thread gives, and the window's holders show those very pixels.

#include "frames/frame_set.h"
#include "window/main_window.h"

#include <QLabel>
#include <QTest>

class TestFrameDecoding : public QObject
{
    Q_OBJECT

private slots:
    void workersDecodeEveryFrameExactly();
    void windowTakesAnEarlierDecoding();
};

void TestFrameDecoding::workersDecodeEveryFrameExactly()
{
    FrameDecoding Decoding;
    QCOMPARE(Decoding.Join(), QString());
    for (int n = 1; n <= FrameCount; ++n) {
        QVERIFY(Decoding.Pixels(n));
        const QImage Shared(Decoding.Pixels(n), FrameWidth, FrameHeight, FrameWidth * 4, QImage::Format_RGB32);
        QString Error;
        const QImage Fresh = DecodeFrame(FrameBytes(n), Error);
        QVERIFY2(!Fresh.isNull(), qPrintable(Error));
        QVERIFY2(Shared == Fresh, qPrintable(QStringLiteral("frame %1 differs").arg(n)));
    }
}

void TestFrameDecoding::windowTakesAnEarlierDecoding()
{
    FrameDecoding Decoding;
    KAV_Deredivaz Window(Decoding);
    for (int n = 1; n <= FrameCount; ++n) {
        const auto *Holder = Window.findChild<QLabel *>(QStringLiteral("Image%1").arg(n));
        QVERIFY(Holder);
        QVERIFY(Holder->isHidden());
        // The holder wraps the block the workers wrote, without a copy.
        QCOMPARE(Holder->pixmap().toImage().constBits(), Decoding.Pixels(n));
    }
}

QTEST_MAIN(TestFrameDecoding)
#include "test_frame_decoding.moc"
