#include "frame_set.h"

#include "window/main_window.h"

#include <QLabel>
#include <QLocale>
#include <QResource>

#include <turbojpeg.h>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

QString FrameResource(int n)
{
    return QStringLiteral(":/frames/frame%1.jpg").arg(n, 2, 10, QLatin1Char('0'));
}

QByteArrayView FrameBytes(int n)
{
    // The frames come in one language only; naming it spares a look-up of the
    // system's locale, which may run before the toolkit has started.
    const QResource Resource(FrameResource(n), QLocale::c());
    if (!Resource.isValid() || Resource.compressionAlgorithm() != QResource::NoCompression)
        return {};
    return {Resource.data(), Resource.size()};
}

namespace {

// Format_RGB32 keeps a pixel as one 32-bit word 0xffRRGGBB in the machine's
// own byte order: blue comes first in memory on a little-endian machine, the
// padding byte first on a big-endian one. The decoder fills that byte with
// 0xff, as the format requires.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr TJPF NativePixelFormat = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;

using JpegDecoder = std::unique_ptr<void, int (*)(tjhandle)>;

// Start-up sets up one decoder for all 18 frames rather than one for each.
JpegDecoder NewDecoder(QString &Error)
{
    JpegDecoder Decoder(tjInitDecompress(), tjDestroy);
    if (!Decoder)
        Error = QString::fromUtf8(tjGetErrorStr2(nullptr));
    return Decoder;
}

// Decodes one baseline JPEG into Pixels, FrameWidth x FrameHeight pixels of
// 32 bits in rows of FrameWidth * 4 bytes. On failure says why in Error.
bool DecodeInto(const JpegDecoder &Decoder, QByteArrayView Jpeg, uchar *Pixels, QString &Error)
{
    if (Jpeg.isEmpty()) {
        Error = QStringLiteral("no data");
        return false;
    }
    const auto *Data = reinterpret_cast<const unsigned char *>(Jpeg.data());
    const auto Size = static_cast<unsigned long>(Jpeg.size());
    int Width = 0, Height = 0, Subsampling = 0, Colorspace = 0;
    if (tjDecompressHeader3(Decoder.get(), Data, Size, &Width, &Height, &Subsampling, &Colorspace) != 0) {
        Error = QString::fromUtf8(tjGetErrorStr2(Decoder.get()));
        return false;
    }
    if (Width != FrameWidth || Height != FrameHeight) {
        Error = QStringLiteral("%1 x %2 pixels instead of %3 x %4")
                    .arg(Width).arg(Height).arg(FrameWidth).arg(FrameHeight);
        return false;
    }
    // A damaged or cut-off stream only earns a warning from the decoder, which
    // would fill the rest with grey: a frame that is not whole is refused.
    if (tjDecompress2(Decoder.get(), Data, Size, Pixels, FrameWidth, FrameWidth * 4, FrameHeight,
                      NativePixelFormat, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
        Error = QString::fromUtf8(tjGetErrorStr2(Decoder.get()));
        return false;
    }
    return true;
}

void ReleaseFrameBlock(void *Share)
{
    delete static_cast<std::shared_ptr<uchar> *>(Share);
}

} // namespace

QImage DecodeFrame(QByteArrayView Jpeg, QString &Error)
{
    QImage Picture(FrameWidth, FrameHeight, QImage::Format_RGB32);
    if (Picture.isNull()) {
        Error = QStringLiteral("no memory for the picture");
        return {};
    }
    // Rows of 3,600 bytes are already 4-byte aligned, so the picture's rows
    // lie back to back as DecodeInto writes them.
    const JpegDecoder Decoder = NewDecoder(Error);
    if (!Decoder || !DecodeInto(Decoder, Jpeg, Picture.bits(), Error))
        return {};
    return Picture;
}

namespace {

// Enough for a machine with many cores to share 18 frames, few enough that it
// does not start a crowd of threads for them.
constexpr int MaxWorkers = 8;

// One worker per core while this thread starts the toolkit. On a single core
// a worker would only take turns with that start, so there this thread decodes
// every frame once the toolkit is up. A machine that cannot tell gets one.
int WorkerCount()
{
    const unsigned Cores = std::thread::hardware_concurrency();
    if (Cores == 0)
        return 1;
    if (Cores == 1)
        return 0;
    return int(std::min(Cores, unsigned(MaxWorkers)));
}

// The decoding under way, from StartFrameDecoding to FinishFrameDecoding.
std::shared_ptr<uchar> DecodingBlock;
// The encoded frames, looked up before the workers start.
std::array<QByteArrayView, FrameCount> DecodingJpeg;
// The index of the next frame nobody has taken yet.
std::atomic<int> NextFrame{0};
// What became of each frame: set by the thread that took it.
std::array<bool, FrameCount> FrameDecoded{};
std::array<QString, FrameCount> FrameFailure;
// Why a decoder could not be set up: one slot per worker, the last for the
// thread that finishes the decoding.
std::array<QString, MaxWorkers + 1> DecoderFailure;
std::array<std::thread, MaxWorkers> DecodingWorkers;

void JoinDecodingWorkers()
{
    for (std::thread &Worker : DecodingWorkers)
        if (Worker.joinable())
            Worker.join();
}

// The one place that knows the system's memory calls. Start-up pays for the
// frames mostly in first writes to fresh memory, one page fault per 4 KiB:
// about 9,500 for the 18 frames. One block for all of them, in huge pages
// where the system grants them, needs about 20.
std::shared_ptr<uchar> NewFrameBlock()
{
    const std::size_t Bytes = FrameCount * DecodedFrameBytes;
#if defined(MADV_HUGEPAGE)
    // The size of a huge page on x86-64; elsewhere merely a generous alignment.
    constexpr std::size_t HugePage = std::size_t(2) << 20;
    const std::size_t BlockSize = (Bytes + HugePage - 1) / HugePage * HugePage;
    auto *Block = static_cast<uchar *>(std::aligned_alloc(HugePage, BlockSize));
    if (Block)
        madvise(Block, BlockSize, MADV_HUGEPAGE);
#else
    auto *Block = static_cast<uchar *>(std::malloc(Bytes));
#endif
    if (!Block)
        return {};
    return {Block, std::free};
}

void PrepareFrameDecoding()
{
    NextFrame = 0;
    FrameDecoded = {};
    FrameFailure = {};
    DecoderFailure = {};
    for (int n = 1; n <= FrameCount; ++n)
        DecodingJpeg[n - 1] = FrameBytes(n);
    DecodingBlock = NewFrameBlock();
}

// Takes frames in ascending order until none is left or one fails. Slot names
// the slot of DecoderFailure that this thread owns.
void DecodeFrames(int Slot)
{
    QString Error;
    const JpegDecoder Decoder = NewDecoder(Error);
    if (!Decoder) {
        DecoderFailure[Slot] = Error;
        return;
    }
    uchar *Block = DecodingBlock.get();
    for (int k = NextFrame++; k < FrameCount; k = NextFrame++) {
        if (!DecodeInto(Decoder, DecodingJpeg[k], Block + k * DecodedFrameBytes, FrameFailure[k]))
            return;
        FrameDecoded[k] = true;
    }
}

} // namespace

void StartFrameDecoding()
{
    // A program that ends before it takes its frames still waits for the
    // workers, which write into memory that goes away at its end. Registered
    // after this file's own variables were made, so it runs before they go.
    static const int JoinAtExit = std::atexit(JoinDecodingWorkers);
    (void)JoinAtExit;
    JoinDecodingWorkers();
    PrepareFrameDecoding();
    if (!DecodingBlock)
        return;
    const int Workers = WorkerCount();
    for (int w = 0; w < Workers; ++w) {
        try {
            DecodingWorkers[w] = std::thread(DecodeFrames, w);
        } catch (const std::system_error &) {
            // No thread to be had: FinishFrameDecoding decodes those frames.
        }
    }
}

QString FinishFrameDecoding(std::shared_ptr<uchar> &Block)
{
    if (!DecodingBlock)
        PrepareFrameDecoding();
    if (DecodingBlock && NextFrame.load() < FrameCount)
        DecodeFrames(MaxWorkers);
    JoinDecodingWorkers();
    Block = std::move(DecodingBlock);
    if (!Block)
        return QStringLiteral("no memory for the frames");
    for (const QString &Error : DecoderFailure)
        if (!Error.isNull())
            return QStringLiteral("no JPEG decoder: %1").arg(Error);
    // Frames are taken in ascending order, and a thread stops only at a frame
    // that failed, so the first frame not decoded is always one that failed.
    for (int n = 1; n <= FrameCount; ++n)
        if (!FrameDecoded[n - 1])
            return QStringLiteral("frame %1 (%2) cannot be decoded: %3")
                .arg(n).arg(FrameResource(n), FrameFailure[n - 1]);
    return {};
}

void KAV_Deredivaz::BuildHolders(const std::shared_ptr<uchar> &Block)
{
    for (int n = 1; n <= FrameCount; ++n) {
        // Every picture cut from the block keeps it; it goes with the last of them.
        QImage Picture(Block.get() + (n - 1) * DecodedFrameBytes, FrameWidth, FrameHeight, FrameWidth * 4,
                       QImage::Format_RGB32, ReleaseFrameBlock, new std::shared_ptr<uchar>(Block));
        auto *Holder = new QLabel(Picture1);
        Holder->setObjectName(QStringLiteral("Image%1").arg(n));
        Holder->hide();
        // In place: the holder keeps the decoded pixels themselves, not a copy.
        Holder->setPixmap(QPixmap::fromImage(std::move(Picture), Qt::NoFormatConversion));
        Image[n - 1] = Holder;
    }
}

QPixmap KAV_Deredivaz::HolderPicture(int n) const
{
    const QPixmap Picture = Image[n - 1]->pixmap();
    if (Picture.isNull())
        StopWithError(QStringLiteral("frame %1 is missing from its holder").arg(n));
    return Picture;
}

void KAV_Deredivaz::LoadFrameSet()
{
    Frames[0] = HolderPicture(1);
    ShowPicture(Frames[0]);
    for (int k = 1; k < FrameCount; ++k) {
        Frames[k] = HolderPicture(k + 1);
        PumpEvents();
    }
}
