// The icon as Qt itself sees it: the window icon is loaded through Qt's ICO
// reader and QIcon's choice among images, not through our own decoder, so
// these checks catch files that are well-formed on paper but read wrongly
// (or not at all) where it matters.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSet>
#include <QTest>

namespace {

const QString IconDir = QStringLiteral(KAV_ICON_DIR);

QImage Argb(const QImage &Image)
{
    return Image.convertToFormat(QImage::Format_ARGB32);
}

// Transparent pixels may differ in their colour channels between readers;
// only what shows counts.
bool SamePicture(const QImage &a, const QImage &b, QString *Where)
{
    if (a.size() != b.size()) {
        *Where = QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) != qAlpha(q) || (qAlpha(p) != 0 && p != q)) {
                *Where = QStringLiteral("pixel (%1,%2): %3 vs %4")
                             .arg(x)
                             .arg(y)
                             .arg(p, 8, 16, QLatin1Char('0'))
                             .arg(q, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

QSet<QRgb> OpaqueColours(const QImage &Image)
{
    QSet<QRgb> Colours;
    for (int y = 0; y < Image.height(); ++y)
        for (int x = 0; x < Image.width(); ++x)
            if (qAlpha(Image.pixel(x, y)) == 255)
                Colours.insert(Image.pixel(x, y) & 0xFFFFFF);
    return Colours;
}

} // namespace

class IconInQt : public QObject
{
    Q_OBJECT

private slots:
    void icoHoldsThreeImagesThatMatchThePngs()
    {
        QImageReader Reader(IconDir + QStringLiteral("/kav-rezidavez.ico"));
        QCOMPARE(Reader.format(), QByteArray("ico"));
        QCOMPARE(Reader.imageCount(), 3);

        QList<QImage> Images;
        for (int i = 0; i < Reader.imageCount(); ++i) {
            QVERIFY(Reader.jumpToImage(i));
            const QImage Image = Reader.read();
            QVERIFY2(!Image.isNull(), qPrintable(Reader.errorString()));
            Images << Argb(Image);
        }
        QCOMPARE(Images[0].size(), QSize(32, 32));
        QCOMPARE(Images[1].size(), QSize(32, 32));
        QCOMPARE(Images[2].size(), QSize(16, 16));

        const QSet<QRgb> Mono{0x000000, 0xFFFFFF};
        QCOMPARE(OpaqueColours(Images[0]), Mono);
        const QSet<QRgb> Colour{0x000000, 0xFFFFFF, 0x00FFFF, 0x808080};
        QCOMPARE(OpaqueColours(Images[1]), Colour);
        QCOMPARE(OpaqueColours(Images[2]), Colour);
        // Transparency survives: the corners show the background.
        for (const QImage &Image : Images)
            QCOMPARE(qAlpha(Image.pixel(0, 0)), 0);

        QString Where;
        const QImage Png32 = Argb(QImage(IconDir + QStringLiteral("/kav-rezidavez-32.png")));
        const QImage Png16 = Argb(QImage(IconDir + QStringLiteral("/kav-rezidavez-16.png")));
        QVERIFY2(SamePicture(Images[1], Png32, &Where), qPrintable(Where));
        QVERIFY2(SamePicture(Images[2], Png16, &Where), qPrintable(Where));
    }

    // With two 32x32 images in the file, the window must show the 16-colour
    // one, not the black-and-white one.
    void iconPicksTheColourImages()
    {
        const QIcon Icon(IconDir + QStringLiteral("/kav-rezidavez.ico"));
        QVERIFY(!Icon.isNull());
        const QList<QSize> Sizes = Icon.availableSizes();
        QVERIFY2(Sizes.contains(QSize(32, 32)) && Sizes.contains(QSize(16, 16)),
                 qPrintable(QStringLiteral("available sizes: %1").arg(Sizes.size())));

        QString Where;
        const QImage Png32 = Argb(QImage(IconDir + QStringLiteral("/kav-rezidavez-32.png")));
        const QImage Png16 = Argb(QImage(IconDir + QStringLiteral("/kav-rezidavez-16.png")));
        QVERIFY2(SamePicture(Argb(Icon.pixmap(QSize(32, 32)).toImage()), Png32, &Where), qPrintable(Where));
        QVERIFY2(SamePicture(Argb(Icon.pixmap(QSize(16, 16)).toImage()), Png16, &Where), qPrintable(Where));
    }
};

QTEST_MAIN(IconInQt)
#include "icon_in_qt.moc"
