/*
 * Checks how many counts BusyCount makes for a given delay, using a table of delays, and that the
 * counts do real work, by following the value it changes through its second argument.
 */
#include "playback/playback_loop.h"

#include <QTest>

#include <limits>

class TestBusyCount : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void everyCountDoesWork();
};

void TestBusyCount::counts_data()
{
    QTest::addColumn<double>("Delay");
    QTest::addColumn<qint64>("Counts");

    QTest::newRow("start pace") << double(StartPace) << qint64(1'000'001);
    QTest::newRow("scrub pace") << 10000.0 << qint64(10'001);
    QTest::newRow("fraction stops at its whole part") << 2.9 << qint64(3);
    QTest::newRow("below one") << 0.4 << qint64(1);
    QTest::newRow("zero") << 0.0 << qint64(1);
    QTest::newRow("negative") << -5.0 << qint64(0);
    // Cutting -0.25 down to its whole part gives 0, which would count once like the zero row, so
    // the sign has to be judged before the fraction is dropped.
    QTest::newRow("just below zero") << -0.25 << qint64(0);
    QTest::newRow("largest pace over the frame") << double(10435.43f) << qint64(10'436);
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
}

void TestBusyCount::counts()
{
    QFETCH(double, Delay);
    QFETCH(qint64, Counts);

    std::uint64_t Mix = 1;
    QCOMPARE(qint64(BusyCount(Delay, Mix)), Counts);
}

// The count must be real work: each count moves the result on, so a count that
// was skipped or merged would leave a different value behind.
void TestBusyCount::everyCountDoesWork()
{
    // The delays stand for 0, 1, 2, 3, 4 and 51 counts, so six different results are due.
    QSet<std::uint64_t> Seen;
    for (double Delay : {-1.0, 0.0, 1.0, 2.0, 3.0, 50.0}) {
        std::uint64_t Mix = 1;
        BusyCount(Delay, Mix);
        Seen.insert(Mix);
    }
    QCOMPARE(Seen.size(), 6);

    // 2.0 makes three counts and 0.0 makes one, so three calls passing the value on must end where
    // the single call does.
    std::uint64_t Twice = 1;
    BusyCount(2.0, Twice);
    std::uint64_t Stepwise = 1;
    for (int i = 0; i < 3; ++i)
        BusyCount(0.0, Stepwise);
    QCOMPARE(Stepwise, Twice);
}

QTEST_APPLESS_MAIN(TestBusyCount)
#include "test_busy_count.moc"
