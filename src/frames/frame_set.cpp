#include "frame_set.h"

#include "playback/playback_loop.h"
#include "window/main_window.h"

#include <QLabel>
#include <QResource>

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

QString FrameResource(int n)
{
    return QStringLiteral(":/frames/frame%1.jpg").arg(n, 2, 10, QLatin1Char('0'));
}

QByteArrayView FrameBytes(int n)
{
    const QResource Resource(FrameResource(n));
    if (!Resource.isValid() || Resource.compressionAlgorithm() != QResource::NoCompression)
        return {};
    return {Resource.data(), Resource.size()};
}

QImage DecodeFrame(QByteArrayView Jpeg, QString &Error)
{
    if (Jpeg.isEmpty()) {
        Error = QStringLiteral("no data");
        return {};
    }
    const std::unique_ptr<void, int (*)(tjhandle)> Decoder(tjInitDecompress(), tjDestroy);
    if (!Decoder) {
        Error = QString::fromUtf8(tjGetErrorStr2(nullptr));
        return {};
    }
    const auto *Data = reinterpret_cast<const unsigned char *>(Jpeg.data());
    const auto Size = static_cast<unsigned long>(Jpeg.size());
    int Width = 0, Height = 0, Subsampling = 0, Colorspace = 0;
    if (tjDecompressHeader3(Decoder.get(), Data, Size, &Width, &Height, &Subsampling, &Colorspace) != 0) {
        Error = QString::fromUtf8(tjGetErrorStr2(Decoder.get()));
        return {};
    }
    if (Width != FrameWidth || Height != FrameHeight) {
        Error = QStringLiteral("%1 x %2 pixels instead of %3 x %4")
                    .arg(Width).arg(Height).arg(FrameWidth).arg(FrameHeight);
        return {};
    }
    // BGRX in memory is Format_RGB32 on a little-endian machine, and the decoder
    // fills the X byte with 0xff as that format requires.
    QImage Picture(FrameWidth, FrameHeight, QImage::Format_RGB32);
    // A damaged or cut-off stream only earns a warning from the decoder, which
    // would fill the rest with grey: a frame that is not whole is refused.
    if (tjDecompress2(Decoder.get(), Data, Size, Picture.bits(), FrameWidth,
                      static_cast<int>(Picture.bytesPerLine()), FrameHeight, TJPF_BGRX,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
        Error = QString::fromUtf8(tjGetErrorStr2(Decoder.get()));
        return {};
    }
    return Picture;
}

void KAV_Deredivaz::BuildHolders()
{
    for (int n = 1; n <= FrameCount; ++n) {
        QString Error;
        QImage Picture = DecodeFrame(FrameBytes(n), Error);
        if (Picture.isNull())
            StopWithError(QStringLiteral("frame %1 (%2) cannot be decoded: %3")
                              .arg(n).arg(FrameResource(n), Error));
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
