// The decoded frames, every pixel of them, by every way a frame gets decoded:
// read through QImage::pixel(), which answers in red, green and blue whatever
// the machine's byte order, against libjpeg's own decoder fed the committed
// files. Decoding into the wrong byte layout for the machine swaps the
// channels, and only a comparison made outside that layout can see it; a
// frame written to the wrong place in the block, or left unwritten by the
// thread that should have taken it, shows as another frame or as garbage.

#include "frames/frame_set.h"
#include "window/main_window.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

// A decode of one file in red, green and blue, row after row.
struct Reference {
    std::vector<unsigned char> Rgb;
    int Width = 0;
    int Height = 0;
    QString Error;
};

struct ErrorJump {
    jpeg_error_mgr Manager;
    std::jmp_buf Back;
    char Message[JMSG_LENGTH_MAX];
};

void JumpBack(j_common_ptr Info)
{
    auto *Jump = reinterpret_cast<ErrorJump *>(Info->err);
    Info->err->format_message(Info, Jump->Message);
    std::longjmp(Jump->Back, 1);
}

// With the settings the program decodes with: the accurate integer transform
// and smooth upsampling of the colour planes.
void DecodeWithLibjpeg(const QByteArray &Jpeg, Reference &Out)
{
    jpeg_decompress_struct Info{};
    ErrorJump Jump{};
    Info.err = jpeg_std_error(&Jump.Manager);
    Jump.Manager.error_exit = JumpBack;
    if (setjmp(Jump.Back)) {
        Out.Error = QString::fromLatin1(Jump.Message);
        jpeg_destroy_decompress(&Info);
        return;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, reinterpret_cast<const unsigned char *>(Jpeg.constData()),
                 static_cast<unsigned long>(Jpeg.size()));
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_RGB;
    Info.dct_method = JDCT_ISLOW;
    Info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&Info);
    Out.Width = int(Info.output_width);
    Out.Height = int(Info.output_height);
    Out.Rgb.resize(std::size_t(Out.Width) * Out.Height * 3);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Out.Rgb.data() + std::size_t(Info.output_scanline) * Out.Width * 3;
        jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
}

// The largest difference of any channel over the whole picture, and where.
struct Difference {
    int Largest = 0;
    QPoint At;
    QRgb Decoded = 0;
    QRgb Expected = 0;
};

Difference Compare(const QImage &Picture, const Reference &Expected)
{
    Difference Result;
    for (int y = 0; y < Expected.Height; ++y) {
        for (int x = 0; x < Expected.Width; ++x) {
            const unsigned char *Rgb = &Expected.Rgb[(std::size_t(y) * Expected.Width + x) * 3];
            const QRgb Pixel = Picture.pixel(x, y);
            const int Channel = std::max({std::abs(qRed(Pixel) - Rgb[0]), std::abs(qGreen(Pixel) - Rgb[1]),
                                          std::abs(qBlue(Pixel) - Rgb[2]), 255 - qAlpha(Pixel)});
            if (Channel > Result.Largest)
                Result = {Channel, QPoint(x, y), Pixel, qRgb(Rgb[0], Rgb[1], Rgb[2])};
        }
    }
    return Result;
}

QByteArray Describe(const Difference &Found)
{
    return QStringLiteral("off by %1 at (%2, %3): decoded #%4, libjpeg #%5")
        .arg(Found.Largest)
        .arg(Found.At.x())
        .arg(Found.At.y())
        .arg(Found.Decoded, 8, 16, QLatin1Char('0'))
        .arg(Found.Expected & 0xffffff, 6, 16, QLatin1Char('0'))
        .toUtf8();
}

} // namespace

// The ways a frame gets decoded.
enum class Way {
    // On the decoding's own threads, which are let finish before the frames
    // are taken: they decode them all.
    Thread,
    // On the window's thread, where no thread decodes them.
    WindowThread,
    // Taken while the threads still decode, as at the program's start.
    Both,
    // As the window shows them: its table's slots after the loading sequence.
    Window,
    // One frame on its own, by DecodeFrame: the same decoding of one JPEG
    // into a picture of its own, through which test_frame_decode feeds the
    // decoder broken data.
    Alone,
};

class TestFrameColours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coloursMatchLibjpeg_data();
    void coloursMatchLibjpeg();

private:
    QImage Decoded(Way How, int n) const;

    std::shared_ptr<uchar> ByThread;
    std::shared_ptr<uchar> ByWindowThread;
    std::shared_ptr<uchar> ByBoth;
    std::unique_ptr<KAV_Deredivaz> Window;
};

namespace {

// Frame n of a block, without a copy.
QImage FromBlock(const std::shared_ptr<uchar> &Block, int n)
{
    return QImage(Block.get() + (n - 1) * DecodedFrameBytes, FrameWidth, FrameHeight, FrameWidth * 4,
                  QImage::Format_RGB32);
}

} // namespace

void TestFrameColours::initTestCase()
{
    FrameDecoding OnThread;
    QVERIFY(OnThread.Threads() > 0);
    OnThread.JoinThreads();
    QString Error = OnThread.Finish(ByThread);
    QVERIFY2(Error.isEmpty(), qPrintable(Error));

    FrameDecoding Unthreaded(FrameDecoding::Thread::None);
    QCOMPARE(Unthreaded.Threads(), 0);
    Error = Unthreaded.Finish(ByWindowThread);
    QVERIFY2(Error.isEmpty(), qPrintable(Error));

    FrameDecoding Shared;
    QVERIFY(Shared.Threads() > 0);
    Error = Shared.Finish(ByBoth);
    QVERIFY2(Error.isEmpty(), qPrintable(Error));

    FrameDecoding ForWindow;
    Window = std::make_unique<KAV_Deredivaz>(nullptr, &ForWindow);
    Window->LoadFrameSet();
}

void TestFrameColours::coloursMatchLibjpeg_data()
{
    QTest::addColumn<Way>("How");
    QTest::addColumn<int>("n");
    const std::pair<Way, const char *> Ways[] = {{Way::Thread, "by the decoding thread"},
                                                 {Way::WindowThread, "by the window's thread"},
                                                 {Way::Both, "finished while the threads decode"},
                                                 {Way::Window, "as the window shows it"},
                                                 {Way::Alone, "one frame alone"}};
    for (const auto &[How, Name] : Ways)
        for (int n = 1; n <= FrameCount; ++n)
            QTest::addRow("%s, frame %02d", Name, n) << How << n;
}

QImage TestFrameColours::Decoded(Way How, int n) const
{
    switch (How) {
    case Way::Thread:
        return FromBlock(ByThread, n);
    case Way::WindowThread:
        return FromBlock(ByWindowThread, n);
    case Way::Both:
        return FromBlock(ByBoth, n);
    case Way::Window:
        return Window->Frames[n - 1].toImage();
    case Way::Alone:
        break;
    }
    QString Error;
    const QImage Picture = DecodeFrame(FrameBytes(n), Error);
    if (Picture.isNull())
        qWarning("frame %d alone: %s", n, qPrintable(Error));
    return Picture;
}

// Every way agrees with libjpeg to the last unit, in every pixel, in the
// program's own 32-bit format; the alpha is opaque throughout.
void TestFrameColours::coloursMatchLibjpeg()
{
    QFETCH(Way, How);
    QFETCH(int, n);

    QFile File(QStringLiteral(FRAMES_DIR "/frame%1.jpg").arg(n, 2, 10, QLatin1Char('0')));
    QVERIFY2(File.open(QIODevice::ReadOnly), qPrintable(File.fileName()));
    Reference Expected;
    DecodeWithLibjpeg(File.readAll(), Expected);
    QVERIFY2(Expected.Error.isEmpty(), qPrintable(Expected.Error));
    QCOMPARE(QSize(Expected.Width, Expected.Height), QSize(FrameWidth, FrameHeight));

    const QImage Picture = Decoded(How, n);
    QCOMPARE(Picture.size(), QSize(FrameWidth, FrameHeight));
    QCOMPARE(Picture.format(), QImage::Format_RGB32);
    const Difference Found = Compare(Picture, Expected);
    QVERIFY2(Found.Largest == 0, Describe(Found));
}

QTEST_MAIN(TestFrameColours)
#include "test_frame_colours.moc"
