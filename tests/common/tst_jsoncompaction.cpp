/*
 * Checks that Json::compacted rebuilds objects and arrays that compare and serialize equal to
 * their source. It also checks that a Json::Compactor reports a rebuild once the rewrite counts it
 * is given reach its interval, while leaving the object's content unchanged. Finally, an object
 * rewritten heapRewriteRounds times under a compactor, with a reader holding the last copy, must
 * grow the heap by less than heapRewriteAllowance.
 */
#include "common/jsoncompaction.h"
#include "heapusage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class tst_JsonCompaction : public QObject
{
    Q_OBJECT

private slots:
    void compactedEqualsTheOriginal_data();
    void compactedEqualsTheOriginal();
    void compactorRebuildsOnceEveryInterval_data();
    void compactorRebuildsOnceEveryInterval();
    void rewrittenObjectStaysBounded();
};

void tst_JsonCompaction::compactedEqualsTheOriginal_data()
{
    QTest::addColumn<QByteArray>("json");

    QTest::newRow("empty") << QByteArray("{}");
    QTest::newRow("scalars") << QByteArray(
        R"({"b":true,"d":2.5,"i":-7,"n":null,"s":"text","u":"Zürich – 東京"})");
    QTest::newRow("nested") << QByteArray(
        R"({"screens":[{"cabinets":[{"x":0,"id":"c1"},{"x":128,"id":"c2"}],"w":256}],)"
        R"("ports":{"1":{"mode":"a"}},"list":[1,"two",[3,[4]],{}],"empty":[]})");
}

void tst_JsonCompaction::compactedEqualsTheOriginal()
{
    QFETCH(QByteArray, json);
    QJsonObject original = QJsonDocument::fromJson(json).object();
    // Values replaced before the copy, so the original carries replaced text around.
    for (int i = 0; i < 10; ++i)
        original.insert(QStringLiteral("rewritten"), QString::number(i * 1000));

    const QJsonObject copy = Json::compacted(original);
    QCOMPARE(copy, original);
    QCOMPARE(QJsonDocument(copy).toJson(QJsonDocument::Compact),
        QJsonDocument(original).toJson(QJsonDocument::Compact));
    // Only the nested row has a "list" key. In the other rows the value is absent and toArray
    // gives an empty array, so the array overload is checked on an empty array there.
    QCOMPARE(Json::compacted(original.value(QStringLiteral("list")).toArray()),
        original.value(QStringLiteral("list")).toArray());
}

void tst_JsonCompaction::compactorRebuildsOnceEveryInterval_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<bool>>("rebuilt");

    QTest::newRow("one at a time") << 3 << QList<int> { 1, 1, 1, 1, 1, 1 }
                                   << QList<bool> { false, false, true, false, false, true };
    // With interval 4, the totals 3 and then 6 give a rebuild at the second call; 1 alone stays
    // below the interval, and adding 5 reaches it again.
    QTest::newRow("several at once")
        << 4 << QList<int> { 3, 3, 1, 5 } << QList<bool> { false, true, false, true };
    // An interval of 0 makes every call rebuild.
    QTest::newRow("nonsense interval means every time")
        << 0 << QList<int> { 1, 1 } << QList<bool> { true, true };
}

void tst_JsonCompaction::compactorRebuildsOnceEveryInterval()
{
    QFETCH(int, interval);
    QFETCH(QList<int>, counts);
    QFETCH(QList<bool>, rebuilt);

    Json::Compactor compactor(interval);
    QJsonObject object { { "k", "v" } };
    for (qsizetype i = 0; i < counts.size(); ++i) {
        QCOMPARE(compactor.afterRewrites(object, counts.at(i)), rebuilt.at(i));
        // A rebuild must leave the object's content unchanged.
        QCOMPARE(object, QJsonObject({ { "k", "v" } }));
    }
}

void tst_JsonCompaction::rewrittenObjectStaysBounded()
{
    QJsonObject document;
    for (int k = 0; k < 15; ++k)
        document.insert(QStringLiteral("key%1").arg(k), QStringLiteral("value %1").arg(k));
    QJsonObject published;
    Json::Compactor compactor;

    const qint64 growth = heapGrowthOf([&] {
        for (int i = 0; i < heapRewriteRounds; ++i) {
            document.insert(QStringLiteral("temperature"), QString::number(i % 997 + 0.5));
            document.insert(QStringLiteral("status"), QStringLiteral("state %1").arg(i % 13));
            published = document; // a reader keeps the last copy, as the data store does
            compactor.afterRewrites(document, 2);
        }
        // Dropping the reader's copy inside the measured block keeps that copy from counting as
        // growth.
        published = {};
    });
    // A negative growth is how heapGrowthOf signals that it cannot measure, so the test is skipped
    // rather than failed.
    if (growth < 0)
        QSKIP("The allocator cannot tell how much heap is in use");
    QVERIFY2(growth < heapRewriteAllowance, qPrintable(QString::number(growth)));
}

QTEST_GUILESS_MAIN(tst_JsonCompaction)
#include "tst_jsoncompaction.moc"
