#include "samplestore.h"

#include <QTest>

#include <array>
#include <random>
#include <vector>

using Point = vora::SampleStore::Point;

class SampleStoreTest : public QObject {
    Q_OBJECT
private slots:
    void smoothingWindows_data();
    void smoothingWindows();
    void firstFivePointsAreNeverSmoothed();
    void storesRawDistancesInMetres();
    void resetStartsANewRunOverTheOldSlots();
    void smoothingUsesOnlyTheCurrentRun();
    void fullStoreRefusesAndKeepsEverything();
    void measurementsAcrossBlocks();
};

// Distances chosen so that every window gives a different mean.
constexpr std::array<int32_t, 7> kDistancesMm = {1000, 1100, 1300, 1600, 2000, 2500, 3100};

/// The plotted value of point k (from 0) of a run whose distances are `metres`, formed the plain
/// way: the window's distances summed from the oldest to the newest, divided by the window.
static double plainSmoothed(const std::vector<double> &metres, size_t k, int window)
{
    if (k < 5 || window < 2 || window > 5)
        return metres[k];
    double sum = 0;
    for (size_t i = k + 1 - size_t(window); i <= k; ++i)
        sum += metres[i];
    return sum / window;
}

void SampleStoreTest::smoothingWindows_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("sixth");
    QTest::addColumn<double>("seventh");

    const double d[] = {1.0, 1.1, 1.3, 1.6, 2.0, 2.5, 3.1};
    QTest::newRow("1: newest only") << 1 << d[5] << d[6];
    QTest::newRow("2: halves") << 2 << (d[4] + d[5]) * 0.5 << (d[5] + d[6]) * 0.5;
    QTest::newRow("3: thirds") << 3 << (d[3] + d[4] + d[5]) / 3 << (d[4] + d[5] + d[6]) / 3;
    QTest::newRow("4: quarters") << 4 << (d[2] + d[3] + d[4] + d[5]) * 0.25 << (d[3] + d[4] + d[5] + d[6]) * 0.25;
    QTest::newRow("5: fifths") << 5 << (d[1] + d[2] + d[3] + d[4] + d[5]) / 5 << (d[2] + d[3] + d[4] + d[5] + d[6]) / 5;
    QTest::newRow("0: unsmoothed") << 0 << d[5] << d[6];
    QTest::newRow("6: unsmoothed") << 6 << d[5] << d[6];
    QTest::newRow("65535: unsmoothed") << 65535 << d[5] << d[6];
}

void SampleStoreTest::smoothingWindows()
{
    QFETCH(int, window);
    QFETCH(double, sixth);
    QFETCH(double, seventh);

    vora::SampleStore store;
    store.setSmooth(static_cast<uint16_t>(window));
    std::vector<Point> points;
    for (int32_t mm : kDistancesMm)
        points.push_back(*store.append(1000, mm));

    // Exact equality: the sums are formed oldest first, as the expected values are.
    QCOMPARE(points[5], (Point{5, sixth}));
    QCOMPARE(points[6], (Point{6, seventh}));
    QCOMPARE(store.distance(6), 2.5);

    // Random distances, where the order of a sum and a divisor's rounding show in the last bit:
    // every point exactly as the plain formula gives it.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int32_t> millimetres(6, 20000);
    vora::SampleStore run;
    run.setSmooth(static_cast<uint16_t>(window));
    std::vector<double> metres;
    for (size_t k = 0; k < 5000; ++k) {
        const int32_t mm = millimetres(random);
        metres.push_back(mm / 1000.0);
        const Point point = *run.append(1000, mm);
        const double expected = plainSmoothed(metres, k, window);
        if (!(point.y == expected))
            QFAIL(qPrintable(QStringLiteral("point %1 is %2, the plain formula gives %3")
                                 .arg(k)
                                 .arg(point.y, 0, 'g', 17)
                                 .arg(expected, 0, 'g', 17)));
    }
}

void SampleStoreTest::firstFivePointsAreNeverSmoothed()
{
    for (uint16_t window : {1, 2, 3, 4, 5}) {
        vora::SampleStore store;
        store.setSmooth(window);
        for (int i = 0; i < 5; ++i) {
            const Point p = *store.append(200 + i, kDistancesMm[i]);
            QCOMPARE(p, (Point{double(i), kDistancesMm[i] / 1000.0}));
        }
    }
}

void SampleStoreTest::storesRawDistancesInMetres()
{
    vora::SampleStore store;
    store.setSmooth(5);
    for (int i = 0; i < 10; ++i)
        store.append(56789 + 330 * i, 1234 + i);

    QCOMPARE(store.count(), 10);
    QCOMPARE(store.T1(), 11);
    QCOMPARE(store.XX(), 10);
    QCOMPARE(store.distance(1), 1.234);
    QCOMPARE(store.time(1), 56789);
    QCOMPARE(store.distance(10), 1.243);  // smoothing touches only what is plotted
    QCOMPARE(store.time(10), 56789 + 330 * 9);
}

void SampleStoreTest::resetStartsANewRunOverTheOldSlots()
{
    vora::SampleStore store;
    for (int i = 0; i < 40; ++i)
        store.append(1000 + i, 500 + i);
    store.reset();
    QCOMPARE(store.count(), 0);
    QCOMPARE(store.T1(), 1);
    QCOMPARE(store.XX(), 0);

    QCOMPARE(*store.append(7000, 700), (Point{0, 0.7}));
    store.append(7001, 701);
    store.append(7002, 702);
    QCOMPARE(store.count(), 3);
    QCOMPARE(store.time(1), 7000);
    QCOMPARE(store.distance(3), 0.702);
}

void SampleStoreTest::smoothingUsesOnlyTheCurrentRun()
{
    vora::SampleStore store;
    store.setSmooth(5);
    for (int i = 0; i < 10; ++i)
        store.append(1000 + i, 9000);
    store.reset();
    for (int i = 0; i < 5; ++i)
        store.append(2000 + i, 1000);
    // The sixth point of the new run averages five new distances, none of the old 9 m ones.
    QCOMPARE(*store.append(2005, 1000), (Point{5, 1.0}));
}

void SampleStoreTest::fullStoreRefusesAndKeepsEverything()
{
    vora::SampleStore store;
    for (int32_t i = 1; i < vora::SampleStore::kCapacity; ++i)
        store.append(i, 1000);
    QCOMPARE(store.count(), vora::SampleStore::kCapacity - 1);

    const std::optional<Point> last = store.append(123456, 4321);
    QVERIFY(last);
    QCOMPARE(last->x, double(vora::SampleStore::kCapacity - 1));
    QCOMPARE(store.count(), vora::SampleStore::kCapacity);

    QVERIFY(!store.append(999, 999));
    QCOMPARE(store.count(), vora::SampleStore::kCapacity);
    QCOMPARE(store.T1(), vora::SampleStore::kCapacity + 1);
    QCOMPARE(store.time(vora::SampleStore::kCapacity), 123456);
    QCOMPARE(store.distance(vora::SampleStore::kCapacity), 4.321);
    // Whole millimetres and a 32-bit time: 8 bytes a measurement, nothing held twice.
    QCOMPARE(store.bytesReserved(), size_t(vora::SampleStore::kCapacity) * 8);
}

// The slots live in blocks of their own: every measurement must come back from the slot it went
// to, the smoothing window must reach over a block's start into the block before, and walking
// the store block by block must give every slot once, in order.
void SampleStoreTest::measurementsAcrossBlocks()
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> anyMm(-5'000, 40'000);
    constexpr int32_t kCount = 3 * 65'536 + 17;
    std::vector<int32_t> mm(kCount), ms(kCount);

    vora::SampleStore store;
    store.setSmooth(5);
    for (int32_t i = 0; i < kCount; ++i) {
        mm[size_t(i)] = anyMm(random);
        ms[size_t(i)] = int32_t(random());
        const Point p = *store.append(ms[size_t(i)], mm[size_t(i)]);
        if (i >= 5) {
            const auto d = [&](int32_t at) { return mm[size_t(at)] / 1000.0; };
            const double expected = (d(i - 4) + d(i - 3) + d(i - 2) + d(i - 1) + d(i)) / 5;
            QVERIFY2(p.y == expected, qPrintable(QStringLiteral("slot %1").arg(i + 1)));
        }
    }

    int32_t k = 1;
    while (k <= store.count()) {
        const auto run = store.contiguousFrom(k);
        QVERIFY(!run.empty());
        for (const vora::SampleStore::Measurement &m : run) {
            const size_t i = size_t(k - 1);
            QVERIFY2(m.timeMs == ms[i] && m.distanceMm == mm[i], qPrintable(QStringLiteral("slot %1").arg(k)));
            QVERIFY(store.time(k) == ms[i] && store.distanceMm(k) == mm[i]);
            QVERIFY(store.distance(k) == mm[i] / 1000.0);
            ++k;
        }
    }
    QCOMPARE(k, kCount + 1);
    QVERIFY(store.contiguousFrom(kCount + 1).empty());
    QVERIFY(store.contiguousFrom(0).empty());
}

QTEST_APPLESS_MAIN(SampleStoreTest)
#include "tst_samplestore.moc"
