/*
 * Tests PollSpread::offsetMs, which gives each device address a start offset within a poll period.
 * Each data function feeds rows to the test of the same name through QFETCH. The tests expect
 * three things of it. A period of 1 ms or less gives 0, and any other offset lies in [0, period).
 * The offset for an address stays fixed whatever whitespace surrounds it and whatever else was
 * asked before. A site's numbered addresses fill sixteen equal slices of the period to within half
 * and twice an even share.
 */
#include "devices/pollspread.h"

#include <QtTest>

#include <vector>

namespace {
// n addresses as a site numbers them: 127.0.1.1, 127.0.1.2, ..., 250 per /24 (as the soak does).
QStringList siteAddresses(int n, const QString& prefix = QStringLiteral("127.0."))
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(prefix + QStringLiteral("%1.%2").arg(1 + i / 250).arg(1 + i % 250));
    return out;
}
} // namespace

class tst_PollSpread : public QObject
{
    Q_OBJECT

private slots:
    void offsetLiesInThePeriod_data();
    void offsetLiesInThePeriod();
    void offsetIsStable();
    void offsetsSpreadOverThePeriod_data();
    void offsetsSpreadOverThePeriod();
};

void tst_PollSpread::offsetLiesInThePeriod_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("expectedMs"); // -1: anywhere in [0, period)

    QTest::newRow("no period") << "10.0.0.1" << 0 << 0;
    QTest::newRow("negative period") << "10.0.0.1" << -5 << 0;
    QTest::newRow("period of 1 ms") << "10.0.0.1" << 1 << 0;
    QTest::newRow("empty address") << "" << 60000 << -1;
    QTest::newRow("production period") << "192.168.0.10" << 60000 << -1;
    QTest::newRow("short test period") << "127.0.0.21" << 200 << -1;
    // The top of the int range must still give an offset below the period.
    QTest::newRow("largest period") << "127.0.0.21" << std::numeric_limits<int>::max() << -1;
}

void tst_PollSpread::offsetLiesInThePeriod()
{
    QFETCH(QString, address);
    QFETCH(int, periodMs);
    QFETCH(int, expectedMs);
    const int offset = PollSpread::offsetMs(address, periodMs);
    if (expectedMs >= 0) {
        QCOMPARE(offset, expectedMs);
        return;
    }
    QVERIFY(offset >= 0);
    QVERIFY(offset < periodMs);
}

void tst_PollSpread::offsetIsStable()
{
    // The same address keeps its offset, however it is written and whatever else is polled: a
    // known value pins it across runs and builds too (a per-process seeded hash would not).
    const int offset = PollSpread::offsetMs(QStringLiteral("127.0.1.1"), 60000);
    QCOMPARE(PollSpread::offsetMs(QStringLiteral(" 127.0.1.1 "), 60000), offset);
    // Results are discarded; the calls only show that earlier queries do not shift a later answer.
    for (const QString& other : siteAddresses(300))
        PollSpread::offsetMs(other, 60000);
    QCOMPARE(PollSpread::offsetMs(QStringLiteral("127.0.1.1"), 60000), offset);
    // A literal pins the function itself, so any change to how offsets are derived fails here.
    QCOMPARE(offset, 6779);
    // Neighbouring addresses do not fall next to each other.
    QVERIFY(qAbs(PollSpread::offsetMs(QStringLiteral("127.0.1.2"), 60000) - offset) > 100);
}

void tst_PollSpread::offsetsSpreadOverThePeriod_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("periodMs");

    QTest::newRow("1024 on 127.0.x.y, 60 s") << siteAddresses(1024) << 60000;
    QTest::newRow("1024 on 10.1.x.y, 60 s") << siteAddresses(1024, "10.1.") << 60000;
    QTest::newRow("500 on 192.168.x.y, 60 s") << siteAddresses(500, "192.168.") << 60000;
    // A 1.6 s period makes slices of 100 ms, which checks the spread at a short period as well as
    // at 60 s.
    QTest::newRow("1024 on 127.0.x.y, 1.6 s") << siteAddresses(1024) << 1600;
}

void tst_PollSpread::offsetsSpreadOverThePeriod()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, periodMs);
    // Sixteen slices of the period; each should hold about its share of the polls.
    constexpr int Slices = 16;
    std::vector<int> perSlice(Slices, 0);
    for (const QString& address : qAsConst(addresses))
        ++perSlice[size_t(qint64(PollSpread::offsetMs(address, periodMs)) * Slices / periodMs)];
    // For 1024 addresses the share is 64, so each slice must hold 32 to 128; for 500 it is 31.25,
    // allowing 16 to 62.
    const double share = double(addresses.size()) / Slices;
    for (int slice = 0; slice < Slices; ++slice) {
        QVERIFY2(perSlice[size_t(slice)] <= 2 * share,
            qPrintable(QStringLiteral("slice %1 holds %2 polls, share %3")
                           .arg(slice)
                           .arg(perSlice[size_t(slice)])
                           .arg(share)));
        QVERIFY2(perSlice[size_t(slice)] >= share / 2,
            qPrintable(QStringLiteral("slice %1 holds only %2 polls, share %3")
                           .arg(slice)
                           .arg(perSlice[size_t(slice)])
                           .arg(share)));
    }
}

QTEST_APPLESS_MAIN(tst_PollSpread)
#include "tst_pollspread.moc"
