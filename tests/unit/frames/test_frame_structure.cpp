// The frame files are baseline JFIF files laid out segment by segment as the
// viewer's frames must be: tables, order and header fields, byte for byte.
// Parsed by hand, so that the check shares nothing with the decoders it serves.

#include "frame_analysis.h"

#include <QtTest>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// clang-format off
// ITU-T T.81 Annex K, table K.1 (luminance) and K.2 (chrominance), natural order.
constexpr std::array<int, 64> LuminanceBase = {
    16, 11, 10, 16, 24, 40, 51, 61,
    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,
    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,
    24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr std::array<int, 64> ChrominanceBase = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
};
// Natural-order index of each coefficient in the order a DQT segment lists them.
constexpr std::array<int, 64> ZigZag = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Annex K, tables K.3 to K.6: code counts per length 1..16, then the symbols.
const Bytes DcLuminance = {
    0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};
const Bytes DcChrominance = {
    0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};
const Bytes AcLuminance = {
    0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
const Bytes AcChrominance = {
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
// clang-format on

constexpr int Quality = 75;

// The IJG scaling of a base table to a quality, listed in DQT order.
Bytes ScaledTable(int Id, const std::array<int, 64>& Base)
{
    const int Scale = Quality < 50 ? 5000 / Quality : 200 - 2 * Quality;
    Bytes Out;
    Out.push_back(std::uint8_t(Id));
    for (int k = 0; k < 64; ++k)
        Out.push_back(std::uint8_t(std::clamp((Base[ZigZag[k]] * Scale + 50) / 100, 1, 255)));
    return Out;
}

Bytes WithClass(std::uint8_t TableClassAndId, const Bytes& Table)
{
    // Sized up front: growing a one-byte vector by an insert makes GCC 12 warn
    // of a copy out of bounds that cannot happen (-Warray-bounds).
    Bytes Out(1 + Table.size());
    Out[0] = TableClassAndId;
    std::copy(Table.begin(), Table.end(), Out.begin() + 1);
    return Out;
}

struct Segment {
    std::uint8_t Marker = 0;
    Bytes Payload; // without the length field
};

struct Parsed {
    QString Error;                 // empty when the file parsed
    std::vector<Segment> Segments; // between SOI and the scan data
    std::size_t ScanBytes = 0;     // entropy-coded bytes after SOS
    bool EndsWithEoi = false;
};

// Splits a JPEG file into its marker segments.  After SOS the entropy-coded
// data runs to the next marker; any marker there but EOI is an error, since
// the frames use no restart intervals.
Parsed Parse(const Bytes& File)
{
    Parsed Result;
    if (File.size() < 4 || File[0] != 0xFF || File[1] != 0xD8) {
        Result.Error = "no SOI at the start";
        return Result;
    }
    std::size_t At = 2;
    for (;;) {
        if (At + 4 > File.size() || File[At] != 0xFF) {
            Result.Error = QStringLiteral("no marker at byte %1").arg(At);
            return Result;
        }
        Segment Current;
        Current.Marker = File[At + 1];
        const std::size_t Length = (std::size_t(File[At + 2]) << 8) | File[At + 3];
        if (Length < 2 || At + 2 + Length > File.size()) {
            Result.Error = QStringLiteral("bad length at byte %1").arg(At);
            return Result;
        }
        Current.Payload.assign(File.begin() + long(At + 4), File.begin() + long(At + 2 + Length));
        At += 2 + Length;
        Result.Segments.push_back(Current);
        if (Current.Marker == 0xDA)
            break;
    }
    const std::size_t ScanStart = At;
    while (At + 1 < File.size()) {
        if (File[At] == 0xFF && File[At + 1] != 0x00) {
            if (File[At + 1] != 0xD9) {
                Result.Error = QStringLiteral("marker FF%1 inside the scan").arg(File[At + 1], 2, 16, QChar('0'));
                return Result;
            }
            Result.ScanBytes = At - ScanStart;
            Result.EndsWithEoi = At + 2 == File.size();
            return Result;
        }
        At += File[At] == 0xFF ? 2 : 1; // FF00 is a stuffed data byte
    }
    Result.Error = "no EOI";
    return Result;
}

QString Hex(const Bytes& Data)
{
    return QByteArray(reinterpret_cast<const char*>(Data.data()), qsizetype(Data.size())).toHex(' ');
}

// The committed frames, or another set named by FRAMES_DIR (handy for trying
// these checks on a set rendered from a changed scene).
QString FramePath(int n)
{
    return qEnvironmentVariable("FRAMES_DIR", QStringLiteral(FRAMES_DIR))
           + QStringLiteral("/frame%1.jpg").arg(n, 2, 10, QChar('0'));
}

} // namespace

class FrameStructure : public QObject
{
    Q_OBJECT

private slots:
    void tablesAreAnnexK();
    void segments_data();
    void segments();
    void sizes();
};

// The transcribed tables must at least be well-formed, so that a slip in
// them cannot hide behind an identical slip in the files.
void FrameStructure::tablesAreAnnexK()
{
    struct Table {
        const char* Name;
        const Bytes* Data;
        int Symbols;
    };
    const Table Tables[] = {
        {"DC luminance", &DcLuminance, 12},
        {"DC chrominance", &DcChrominance, 12},
        {"AC luminance", &AcLuminance, 162},
        {"AC chrominance", &AcChrominance, 162},
    };
    for (const Table& Entry : Tables) {
        int Counted = 0;
        for (int Length = 0; Length < 16; ++Length)
            Counted += (*Entry.Data)[Length];
        QVERIFY2(Counted == Entry.Symbols, Entry.Name);
        QCOMPARE(int(Entry.Data->size()), 16 + Entry.Symbols);
        std::vector<int> Seen(256);
        for (std::size_t k = 16; k < Entry.Data->size(); ++k)
            QVERIFY2(Seen[(*Entry.Data)[k]]++ == 0, Entry.Name);
    }
    std::vector<int> Seen(64);
    for (int Index : ZigZag)
        ++Seen[Index];
    QVERIFY(std::all_of(Seen.begin(), Seen.end(), [](int Count) { return Count == 1; }));
    // spot values of the quality-75 tables that IJG documents
    QCOMPARE(int(ScaledTable(0, LuminanceBase)[1]), 8);
    QCOMPARE(int(ScaledTable(1, ChrominanceBase)[64]), 50);
}

void FrameStructure::segments_data()
{
    QTest::addColumn<int>("Frame");
    for (int n = 1; n <= FrameCount; ++n)
        QTest::newRow(qPrintable(QStringLiteral("frame%1").arg(n, 2, 10, QChar('0')))) << n;
}

void FrameStructure::segments()
{
    QFETCH(int, Frame);
    const Bytes File = ReadFileBytes(FramePath(Frame).toStdString());
    QVERIFY2(!File.empty(), qPrintable(FramePath(Frame)));
    const Parsed Result = Parse(File);
    QVERIFY2(Result.Error.isEmpty(), qPrintable(Result.Error));
    QVERIFY2(Result.EndsWithEoi, "EOI must end the file");
    QVERIFY(Result.ScanBytes > 0);

    struct Expected {
        std::uint8_t Marker;
        const char* Name;
        Bytes Payload;
    };
    const Expected Layout[] = {
        {0xE0, "APP0 (JFIF 1.01, 96 x 96 dpi, no thumbnail)", {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 96, 0, 96, 0, 0}},
        {0xDB, "DQT 0", ScaledTable(0, LuminanceBase)},
        {0xDB, "DQT 1", ScaledTable(1, ChrominanceBase)},
        {0xC0,
         "SOF0 (8 bit, 600 x 900, Y 2x2 q0, Cb Cr 1x1 q1)",
         {8, 0x02, 0x58, 0x03, 0x84, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}},
        {0xC4, "DHT DC 0", WithClass(0x00, DcLuminance)},
        {0xC4, "DHT AC 0", WithClass(0x10, AcLuminance)},
        {0xC4, "DHT DC 1", WithClass(0x01, DcChrominance)},
        {0xC4, "DHT AC 1", WithClass(0x11, AcChrominance)},
        {0xDA, "SOS (Y 0/0, Cb 1/1, Cr 1/1, spectral 0..63)", {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}},
    };
    QCOMPARE(Result.Segments.size(), std::size(Layout));
    for (std::size_t i = 0; i < std::size(Layout); ++i) {
        const Segment& Got = Result.Segments[i];
        QVERIFY2(Got.Marker == Layout[i].Marker, qPrintable(QStringLiteral("segment %1: marker FF%2, expected %3")
                                                                .arg(i + 1)
                                                                .arg(Got.Marker, 2, 16, QChar('0'))
                                                                .arg(Layout[i].Name)));
        QVERIFY2(Got.Payload == Layout[i].Payload,
                 qPrintable(QStringLiteral("%1 differs:\n  got      %2\n  expected %3")
                                .arg(Layout[i].Name, Hex(Got.Payload), Hex(Layout[i].Payload))));
    }

    const auto Decoded = frames::DecodePicture(File);
    QVERIFY(Decoded);
    QCOMPARE(Decoded->Width, 900);
    QCOMPARE(Decoded->Height, 600);
}

// Each frame carries as much detail as the pictures the viewer was made for:
// a file much smaller means a sparse picture, much larger a noisy one.
void FrameStructure::sizes()
{
    long Total = 0, Smallest = std::numeric_limits<long>::max(), Largest = 0;
    for (int n = 1; n <= FrameCount; ++n) {
        const long Size = long(ReadFileBytes(FramePath(n).toStdString()).size());
        QVERIFY2(Size >= 40000 && Size <= 52000, qPrintable(QStringLiteral("frame %1 has %2 bytes").arg(n).arg(Size)));
        Total += Size;
        Smallest = std::min(Smallest, Size);
        Largest = std::max(Largest, Size);
    }
    qInfo("frame files: %ld to %ld bytes, %ld in all", Smallest, Largest, Total);
}

QTEST_APPLESS_MAIN(FrameStructure)
#include "test_frame_structure.moc"
