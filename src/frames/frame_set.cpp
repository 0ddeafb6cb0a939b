#include "frame_set.h"

#include "window/main_window.h"

#include <QLabel>
#include <QLocale>
#include <QResource>

#include <turbojpeg.h>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

QString FrameResource(int n)
{
    return QStringLiteral(":/frames/frame%1.jpg").arg(n, 2, 10, QLatin1Char('0'));
}

QByteArrayView FrameBytes(int n)
{
    // The frames come in one language only; naming it spares a look-up of the
    // system's locale (QLocale::system), which may run before the QApplication
    // exists.
    const QResource Resource(FrameResource(n), QLocale::c());
    if (!Resource.isValid() || Resource.compressionAlgorithm() != QResource::NoCompression)
        return {};
    // A resource's size is 64 bits wide everywhere, a view's only as wide as
    // the machine's addresses; a frame never comes near the difference.
    if (!std::in_range<qsizetype>(Resource.size()))
        return {};
    return {Resource.data(), static_cast<qsizetype>(Resource.size())};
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
        Error =
            QStringLiteral("%1 x %2 pixels instead of %3 x %4").arg(Width).arg(Height).arg(FrameWidth).arg(FrameHeight);
        return false;
    }
    // A damaged or cut-off stream only earns a warning from the decoder, which
    // would fill the rest with grey: a frame that is not whole is refused.
    if (tjDecompress2(Decoder.get(), Data, Size, Pixels, FrameWidth, FrameWidth * 4, FrameHeight, NativePixelFormat,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING)
        != 0) {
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

// A decoding thread's stack: several times what decoding itself uses.
constexpr std::size_t ThreadStackBytes = std::size_t(128) << 10;

// Low enough that the QApplication's start and the display server run first
// where they compete for a processor (one tenth of its share), high enough that
// the threads still get their turn on a machine busy with other work.
constexpr int DecodingNice = 10;

// The one place that knows the system's memory calls. Start-up pays for the
// frames mostly in first writes to fresh memory, one page fault per page; one
// block for all of them, in huge pages where the system grants them, takes far
// fewer faults.
std::shared_ptr<uchar> NewFrameBlock()
{
    const std::size_t Bytes = FrameCount * DecodedFrameBytes;
#if defined(MADV_HUGEPAGE)
    // The size of a huge page on x86-64; elsewhere merely a generous alignment.
    constexpr std::size_t HugePage = std::size_t(2) << 20;
    const std::size_t BlockSize = (Bytes + HugePage - 1) / HugePage * HugePage;
    auto *Block = static_cast<uchar *>(std::aligned_alloc(HugePage, BlockSize));
    // Huge pages only where the frames fill them: a last one for the rest of
    // the frames would stay resident whole, and that memory is worth more than
    // the page faults it saves. Said both ways, for systems that hand out huge
    // pages unasked.
    if (Block) {
        const std::size_t Whole = Bytes / HugePage * HugePage;
        madvise(Block, Whole, MADV_HUGEPAGE);
        madvise(Block + Whole, BlockSize - Whole, MADV_NOHUGEPAGE);
    }
#else
    auto *Block = static_cast<uchar *>(std::malloc(Bytes));
#endif
    if (!Block)
        return {};
    return {Block, std::free};
}

} // namespace

FrameDecoding::FrameDecoding(Thread Decoder)
{
#if defined(M_ARENA_MAX)
    // The threads allocate from the one heap too. The C library would give
    // each a heap of its own, 64 MiB of address space, which the program would
    // then need on every machine with more than one processor.
    mallopt(M_ARENA_MAX, 1);
#endif
    Prepare();
    if (!FrameBlock || Decoder == Thread::None)
        return;
    // The QApplication's start needs little processor time of its own while it
    // waits for the display and the session bus, so every processor decodes.
    const int Wanted = std::clamp(int(std::thread::hardware_concurrency()), 1, MaxDecodingThreads);
    pthread_attr_t Attributes;
    if (pthread_attr_init(&Attributes) != 0)
        return;
    // The default stack (the stack limit, often 8 MiB) would grow the address
    // space the program needs by that much for each thread.
    if (pthread_attr_setstacksize(&Attributes, ThreadStackBytes) == 0)
        // Fewer threads than wanted, or none at all, still decode every
        // frame: Finish takes what they leave.
        while (Started < Wanted && pthread_create(&DecodingThreads[Started], &Attributes, RunThread, this) == 0)
            ++Started;
    pthread_attr_destroy(&Attributes);
}

FrameDecoding::~FrameDecoding()
{
    // The threads write into this object's block and arrays.
    JoinThreads();
}

void *FrameDecoding::RunThread(void *Decoding)
{
#if defined(__linux__)
    // The QApplication's start is what frame 1 waits for: the threads give
    // way to it (and to the display server) and take the processors it leaves
    // idle; Finish, at the window's full priority, decodes what they have not
    // reached by then. On Linux a thread has a nice value of its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), DecodingNice);
#endif
    // A thread without a decoder leaves its frames to the others, or to Finish.
    static_cast<FrameDecoding *>(Decoding)->DecodeFrames();
    return nullptr;
}

void FrameDecoding::JoinThreads()
{
    for (; Started > 0; --Started)
        pthread_join(DecodingThreads[Started - 1], nullptr);
}

void FrameDecoding::Prepare()
{
    NextFrame = 0;
    FrameDecoded = {};
    FrameFailure = {};
    for (int n = 1; n <= FrameCount; ++n)
        Jpeg[n - 1] = FrameBytes(n);
    FrameBlock = NewFrameBlock();
}

// Takes frames in rising order until none is left. Returns why it could not
// set up a decoder, and then takes none, or a null string.
QString FrameDecoding::DecodeFrames()
{
    QString Error;
    const JpegDecoder Decoder = NewDecoder(Error);
    if (!Decoder)
        return Error;
    uchar *Pixels = FrameBlock.get();
    for (int k = NextFrame++; k < FrameCount; k = NextFrame++)
        FrameDecoded[k] = DecodeInto(Decoder, Jpeg[k], Pixels + k * DecodedFrameBytes, FrameFailure[k]);
    return {};
}

QString FrameDecoding::Finish(std::shared_ptr<uchar> &Block)
{
    if (!FrameBlock)
        Prepare();
    QString NoDecoder;
    if (FrameBlock && NextFrame.load() < FrameCount)
        NoDecoder = DecodeFrames();
    JoinThreads();
    Block = std::move(FrameBlock);
    if (!Block)
        return QStringLiteral("no memory for the frames");
    for (int n = 1; n <= FrameCount; ++n) {
        if (FrameDecoded[n - 1])
            continue;
        // Nobody took it: neither this thread nor any other had a decoder.
        if (FrameFailure[n - 1].isNull())
            return QStringLiteral("no JPEG decoder: %1").arg(NoDecoder);
        // The decoder's own words, never translated: the frame itself is whole.
        if (FrameFailure[n - 1].startsWith(QLatin1String("Insufficient memory")))
            return QStringLiteral("not enough memory to decode frame %1: %2").arg(n).arg(FrameFailure[n - 1]);
        return QStringLiteral("frame %1 (%2) cannot be decoded: %3").arg(n).arg(FrameResource(n), FrameFailure[n - 1]);
    }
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
