/*
 * Checks the embedded JPEG frames as they are stored, and that DecodeFrame turns damaged or
 * unsuitable data away with a reason. The broken samples are mostly cut or altered copies of real
 * frames; one is a sound JPEG of another size.
 */
#include "frames/frame_set.h"

#include <QGuiApplication>
#include <QResource>
#include <QTest>

#include <turbojpeg.h>

namespace {

// Makes a valid JPEG of one flat colour, so that its size is all a decoder can object to.
QByteArray Encode(int Width, int Height)
{
    QByteArray Pixels(Width * Height * 3, char(0x40));
    tjhandle Encoder = tjInitCompress();
    unsigned char *Out = nullptr;
    unsigned long Size = 0;
    tjCompress2(Encoder, reinterpret_cast<unsigned char *>(Pixels.data()), Width, 0, Height, TJPF_RGB, &Out, &Size,
                TJSAMP_420, 75, 0);
    // Copies the bytes, so it has to come before tjFree() releases the buffer that tjCompress2()
    // allocated.
    QByteArray Result(reinterpret_cast<const char *>(Out), qsizetype(Size));
    tjFree(Out);
    tjDestroy(Encoder);
    return Result;
}

// A copy of its own, which the rows below can cut and change without touching the embedded
// resource.
QByteArray Frame(int n)
{
    const QByteArrayView Bytes = FrameBytes(n);
    return QByteArray(Bytes.data(), Bytes.size());
}

} // namespace

class TestFrameDecode : public QObject
{
    Q_OBJECT

private slots:
    void embeddedFramesTravelUncompressed();
    void brokenDataIsRefused_data();
    void brokenDataIsRefused();
};

// All 18 travel inside the program uncompressed, and the view of each is the
// resource itself, not a copy; there is no frame outside 1 to 18. (What they
// decode to is checked pixel by pixel in test_frame_colours.)
void TestFrameDecode::embeddedFramesTravelUncompressed()
{
    for (int n = 1; n <= FrameCount; ++n) {
        const QResource Resource(FrameResource(n));
        QVERIFY2(Resource.isValid(), qPrintable(FrameResource(n)));
        QCOMPARE(Resource.compressionAlgorithm(), QResource::NoCompression);
        const QByteArrayView Bytes = FrameBytes(n);
        // Equal addresses, not just equal bytes, show that nothing was copied.
        QCOMPARE(Bytes.data(), reinterpret_cast<const char *>(Resource.data()));
        QCOMPARE(Bytes.size(), Resource.size());
        QVERIFY(Bytes.startsWith("\xFF\xD8"));
    }
    QVERIFY(FrameBytes(0).isEmpty());
    QVERIFY(FrameBytes(FrameCount + 1).isEmpty());
}

void TestFrameDecode::brokenDataIsRefused_data()
{
    QTest::addColumn<QByteArray>("Bytes");

    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1a\n0000000000000000", 24);
    QTest::newRow("header only") << Frame(1).left(200);
    // The header is whole and gives the right size. libjpeg only warns when the scan ends early
    // and fills in the rest, so the warning has to count as a failure.
    QTest::newRow("cut off in the scan") << Frame(1).left(Frame(1).size() / 2);
    QTest::newRow("wrong size") << Encode(64, 48);
    QByteArray NoStart = Frame(5);
    // Spoils the second byte of the FF D8 that opens a JPEG; everything after it stays intact.
    NoStart[1] = 0;
    QTest::newRow("start marker damaged") << NoStart;
}

void TestFrameDecode::brokenDataIsRefused()
{
    QFETCH(QByteArray, Bytes);

    QString Error;
    QVERIFY(DecodeFrame(Bytes, Error).isNull());
    QVERIFY(!Error.isEmpty());
}

QTEST_MAIN(TestFrameDecode)
#include "test_frame_decode.moc"
