/*
 * Checks the parsers for identity replies: the fixed query bytes, which reply datagrams yield a
 * description, how a device name is picked, and how a description becomes the identity object.
 * Replies are built by appending JSON text to the query bytes. The parser has to get past that
 * same header before it reads any JSON.
 */
#include "protocols/tbparsers.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Builds a reply datagram as the query bytes followed by the JSON text, so each row differs only
// in its payload.
QByteArray answer(const char* text)
{
    return TbParsers::identityQuery() + QByteArray(text);
}
} // namespace

class tst_TbParsers : public QObject
{
    Q_OBJECT
private slots:
    void queryBytes();
    void description_data();
    void description();
    void names_data();
    void names();
    void identityFields();
};

void tst_TbParsers::queryBytes()
{
    QCOMPARE(TbParsers::identityQuery().toHex(' '),
        QByteArray("41 56 4f 4e ff ff ff ff 55 88 81 00 00 00 00 00 00 00 00 00 00 00 8e 00"));
}

void tst_TbParsers::description_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("accepted");
    // Only a non-empty string sn is accepted. An empty, numeric or absent serial, non-JSON text,
    // the header alone and anything shorter than the header are all refused.
    QTest::newRow("serial") << answer(R"({"sn": "TB1", "modelId": 38432})") << true;
    QTest::newRow("empty serial") << answer(R"({"sn": ""})") << false;
    QTest::newRow("numeric serial") << answer(R"({"sn": 5})") << false;
    QTest::newRow("no serial") << answer(R"({"modelId": 1})") << false;
    QTest::newRow("not JSON") << answer("garbage") << false;
    QTest::newRow("header only") << TbParsers::identityQuery() << false;
    QTest::newRow("short") << QByteArray("AVON") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_TbParsers::description()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, accepted);
    QCOMPARE(TbParsers::description(datagram).has_value(), accepted);
}

void tst_TbParsers::names_data()
{
    QTest::addColumn<QJsonObject>("description");
    QTest::addColumn<QString>("name");
    // A model id found in the model table wins over productName. Otherwise productName is used,
    // and when that is empty the id is shown in hex, 38405 as 0x9605.
    QTest::newRow("model table") << json(R"({"modelId": 38432, "productName": "X"})") << "T30";
    QTest::newRow("product name") << json(R"({"modelId": 38405, "productName": "T9"})") << "T9";
    QTest::newRow("hex code") << json(R"({"modelId": 38405, "productName": ""})") << "0x9605";
}

void tst_TbParsers::names()
{
    QFETCH(QJsonObject, description);
    QFETCH(QString, name);
    QCOMPARE(TbParsers::deviceName(description), name);
}

void tst_TbParsers::identityFields()
{
    const QJsonObject description = json(R"({"sn": "TB1", "modelId": 38405, "productName": "X",
        "platform": "Y", "aliasName": "Shop", "width": 640, "height": 480})");
    // firmware joins productName and platform as name(platform). The single screen holds one
    // canvas with id 1 at the origin, sized by width and height.
    QCOMPARE(TbParsers::identityFields(description, QString()), json(R"J({"devtype": 38405,
        "name": "X", "customName": "Shop", "firmware": "X(Y)", "serial": "TB1",
        "screens": [{"name": "Screen", "x": 0, "y": 0, "canvases": [{"id": 1, "x": 0, "y": 0,
        "width": 640, "height": 480}]}]
})J"));
    // A non-empty stored name overrides aliasName as customName. With neither aliasName nor a
    // stored name, productName is used.
    QCOMPARE(
        TbParsers::identityFields(description, "Stored").value("customName").toString(), "Stored");
    QJsonObject unnamed = description;
    unnamed.remove("aliasName");
    QCOMPARE(TbParsers::identityFields(unnamed, QString()).value("customName").toString(), "X");
}

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(tst_TbParsers)
#include "tst_tbparsers.moc"
