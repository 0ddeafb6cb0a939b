/*
 * Checks which byte sequences are taken as a binary PPM header and which numbers and pixel offset
 * are read from them. QTest runs each `_data` slot first and then its partner once per row, so a
 * new case is a new row. Accepted headers are compared field by field, and refused ones by the
 * exact text of the exception.
 */
#include "ppm_header.h"

#include <QTest>

#include <string>

// Pictures as POV-Ray and the Wayland checks write them, and headers that must be refused
// rather than read as a picture of some other size.
class TestPpmHeader : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
};

namespace {

// Copies by iterator range, so zero bytes inside the text survive and the length comes from the
// QByteArray.
std::vector<unsigned char> Bytes(const QByteArray &Text)
{
    return std::vector<unsigned char>(Text.begin(), Text.end());
}

} // namespace

void TestPpmHeader::reads_data()
{
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<int>("Width");
    QTest::addColumn<int>("Height");
    QTest::addColumn<int>("MaxValue");
    QTest::addColumn<int>("PixelsAt");

    // PixelsAt counts the single whitespace byte after the maximum value: 3 bytes for "P6\n", 8
    // for "450 600\n" and 4 for "255\n" give 15, where "xyz" begins.
    QTest::newRow("plain") << QByteArray("P6\n450 600\n255\nxyz") << 450 << 600 << 255 << 15;
    QTest::newRow("comments, as POV-Ray writes")
        << QByteArray("P6\n# POV-Ray\n# 2026\n450 600\n255\n") << 450 << 600 << 255 << 32;
    QTest::newRow("a comment between numbers") << QByteArray("P6 2 # width\n 3 255 ") << 2 << 3 << 255 << 20;
    QTest::newRow("tabs and carriage returns") << QByteArray("P6\t1280\r\n1024\t255\r") << 1280 << 1024 << 255 << 18;
    QTest::newRow("16-bit samples are read, not judged") << QByteArray("P6 1 1 65535\n") << 1 << 1 << 65535 << 13;
}

void TestPpmHeader::reads()
{
    QFETCH(QByteArray, File);
    QFETCH(int, Width);
    QFETCH(int, Height);
    QFETCH(int, MaxValue);
    QFETCH(int, PixelsAt);

    const std::vector<unsigned char> Data = Bytes(File);
    QVERIFY(IsPpm(Data));
    const PpmHeader Header = ReadPpmHeader(Data);
    QCOMPARE(Header.Width, Width);
    QCOMPARE(Header.Height, Height);
    QCOMPARE(Header.MaxValue, MaxValue);
    QCOMPARE(Header.PixelsAt, std::size_t(PixelsAt));
}

void TestPpmHeader::refuses_data()
{
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<QString>("Why");

    QTest::newRow("empty") << QByteArray() << "not a binary PPM (P6)";
    QTest::newRow("a grey picture") << QByteArray("P5\n2 2\n255\n") << "not a binary PPM (P6)";
    // The explicit length of 8 is needed because the literal starts with a zero byte, at which a
    // length-less QByteArray would end.
    QTest::newRow("an xwd file") << QByteArray("\0\0\0\x64\0\0\0\x07", 8) << "not a binary PPM (P6)";
    QTest::newRow("ends in the header") << QByteArray("P6\n450 600\n") << "malformed PPM header";
    QTest::newRow("ends in a comment") << QByteArray("P6\n450 # and") << "malformed PPM header";
    QTest::newRow("a letter for a number") << QByteArray("P6\n450 x600\n255\n") << "malformed PPM header";
    QTest::newRow("a negative size") << QByteArray("P6\n-450 600\n255\n") << "malformed PPM header";
    QTest::newRow("a size beyond any picture")
        << QByteArray("P6\n99999999999 600\n255\n") << "PPM header number out of range";
}

void TestPpmHeader::refuses()
{
    QFETCH(QByteArray, File);
    QFETCH(QString, Why);

    const std::vector<unsigned char> Data = Bytes(File);
    try {
        ReadPpmHeader(Data);
        QFAIL("the header was read");
    } catch (const std::runtime_error &Error) {
        QCOMPARE(QString::fromLatin1(Error.what()), Why);
    }
    // IsPpm judges only the kind of file, so it must still accept rows whose header is malformed
    // or out of range further on.
    QCOMPARE(IsPpm(Data), Why != QLatin1String("not a binary PPM (P6)"));
}

QTEST_APPLESS_MAIN(TestPpmHeader)
#include "test_ppm_header.moc"
