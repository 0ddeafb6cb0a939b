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

const QString iconDir = QStringLiteral(KAV_ICON_DIR);

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Transparent pixels may differ in their colour channels between readers;
// only what shows counts.
bool samePicture(const QImage &a, const QImage &b, QString *where)
{
    if (a.size() != b.size()) {
        *where = QStringLiteral("sizes %1x%2 and %3x%4")
                     .arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) != qAlpha(q) || (qAlpha(p) != 0 && p != q)) {
                *where = QStringLiteral("pixel (%1,%2): %3 vs %4")
                             .arg(x).arg(y).arg(p, 8, 16, QLatin1Char('0')).arg(q, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

QSet<QRgb> opaqueColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

} // namespace

class IconInQt : public QObject
{
    Q_OBJECT

private slots:
    void icoHoldsThreeImagesThatMatchThePngs()
    {
        QImageReader reader(iconDir + QStringLiteral("/kav-rezidavez.ico"));
        QCOMPARE(reader.format(), QByteArray("ico"));
        QCOMPARE(reader.imageCount(), 3);

        QList<QImage> images;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            images << argb(image);
        }
        QCOMPARE(images[0].size(), QSize(32, 32));
        QCOMPARE(images[1].size(), QSize(32, 32));
        QCOMPARE(images[2].size(), QSize(16, 16));

        const QSet<QRgb> mono{0x000000, 0xFFFFFF};
        QCOMPARE(opaqueColours(images[0]), mono);
        const QSet<QRgb> colour{0x000000, 0xFFFFFF, 0x00FFFF, 0x808080};
        QCOMPARE(opaqueColours(images[1]), colour);
        QCOMPARE(opaqueColours(images[2]), colour);
        // Transparency survives: the corners show the background.
        for (const QImage &image : images)
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);

        QString where;
        const QImage png32 = argb(QImage(iconDir + QStringLiteral("/kav-rezidavez-32.png")));
        const QImage png16 = argb(QImage(iconDir + QStringLiteral("/kav-rezidavez-16.png")));
        QVERIFY2(samePicture(images[1], png32, &where), qPrintable(where));
        QVERIFY2(samePicture(images[2], png16, &where), qPrintable(where));
    }

    // With two 32x32 images in the file, the window must show the 16-colour
    // one, not the black-and-white one.
    void iconPicksTheColourImages()
    {
        const QIcon icon(iconDir + QStringLiteral("/kav-rezidavez.ico"));
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY2(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)),
                 qPrintable(QStringLiteral("available sizes: %1").arg(sizes.size())));

        QString where;
        const QImage png32 = argb(QImage(iconDir + QStringLiteral("/kav-rezidavez-32.png")));
        const QImage png16 = argb(QImage(iconDir + QStringLiteral("/kav-rezidavez-16.png")));
        QVERIFY2(samePicture(argb(icon.pixmap(QSize(32, 32)).toImage()), png32, &where), qPrintable(where));
        QVERIFY2(samePicture(argb(icon.pixmap(QSize(16, 16)).toImage()), png16, &where), qPrintable(where));
    }
};

QTEST_MAIN(IconInQt)
#include "icon_in_qt.moc"
