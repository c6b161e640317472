/*
 * Checks the helpers for a JSON device API: the login body, the token read from its reply, and the
 * values pulled out of status replies such as firmware, Ethernet MAC, node name and layer lists.
 * Each reader takes an already parsed reply object, so loginToken is fed through replyObject here.
 * Absent or mistyped fields are expected to give an empty result rather than fail.
 */
#include "protocols/unicoparsers.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class tst_UnicoParsers : public QObject
{
    Q_OBJECT
private slots:
    void loginBody_data();
    void loginBody();
    void loginToken_data();
    void loginToken();
    void firmware();
    void ethernetMac_data();
    void ethernetMac();
    void nodeName();
    void layers_data();
    void layers();
};

void tst_UnicoParsers::loginBody_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sent");
    // The password is sent as Base64 of its UTF-8 bytes, so é (C3 A9) becomes w6k=; the other
    // login fields are fixed.
    QTest::newRow("factory password") << "ping42"
                                      << "cGluZzQy";
    QTest::newRow("site password") << "secret"
                                   << "c2VjcmV0";
    QTest::newRow("non-ASCII") << QString::fromUtf8("é") << "w6k=";
}

void tst_UnicoParsers::loginBody()
{
    QFETCH(QString, password);
    QFETCH(QString, sent);
    // The fixed fields come from JSON text and the encoded password is added, so each row only
    // supplies the Base64 text.
    QJsonObject expected
        = json(R"({"username": "admin", "captcha": "captcha", "captchaId": "captchaId"})");
    expected.insert("password", sent);
    QCOMPARE(UnicoParsers::loginBody(password), expected);
}

void tst_UnicoParsers::loginToken_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("token");
    // A token is returned only when code is the number 0. A refusal code, an absent code, the
    // string "0" and a non-JSON body all give an empty token.
    QTest::newRow("code 0") << QByteArray(R"({"code": 0, "data": {"token": "T"}})")
                            << QByteArray("T");
    QTest::newRow("refused") << QByteArray(R"({"code": 10003, "data": {"token": "T"}})")
                             << QByteArray();
    QTest::newRow("no code") << QByteArray(R"({"data": {"token": "T"}})") << QByteArray();
    QTest::newRow("code as text") << QByteArray(R"({"code": "0", "data": {"token": "T"}})")
                                  << QByteArray();
    QTest::newRow("not JSON") << QByteArray("Forbidden") << QByteArray();
}

void tst_UnicoParsers::loginToken()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, token);
    QCOMPARE(UnicoParsers::loginToken(UnicoParsers::replyObject(body)), token);
}

void tst_UnicoParsers::firmware()
{
    // The part at slot 100 is the one taken. Its modelId 29963 is 0x750B, and serial and version
    // come from its sn and version.
    const std::optional<UnicoParsers::Firmware> found = UnicoParsers::firmware(json(R"({"code": 0,
        "data": {"nodeVersion": {"parts": [{"slotId": 1, "modelId": 1, "sn": "X"},
        {"slotId": 100, "modelId": 29963, "sn": "SN42", "version": "V1.6"}]}}})"));
    QVERIFY(found);
    QCOMPARE(found->modelId, 0x750B);
    QCOMPARE(found->serial, "SN42");
    QCOMPARE(found->version, "V1.6");
    // A reply whose parts hold only slot 1, an empty parts list and an empty object all give no
    // firmware.
    QVERIFY(!UnicoParsers::firmware(json(R"({"data": {"nodeVersion": {"parts": [
        {"slotId": 1, "modelId": 1, "sn": "X"}]}}})")));
    QVERIFY(!UnicoParsers::firmware(json(R"({"data": {"nodeVersion": {"parts": []}}})")));
    QVERIFY(!UnicoParsers::firmware(QJsonObject()));
}

void tst_UnicoParsers::ethernetMac_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("mac");
    // Only the first entry of ethernet.infos is read. An empty or absent list, or no data at all,
    // gives an empty string.
    QTest::newRow("first of two") << json(R"({"data": {"ethernet": {"infos": [{"mac": "AA"},
        {"mac": "BB"}]}}})") << "AA";
    QTest::newRow("empty infos") << json(R"({"data": {"ethernet": {"infos": []}}})") << "";
    QTest::newRow("no infos") << json(R"({"data": {"ethernet": {}}})") << "";
    QTest::newRow("no data") << json(R"({"code": 0})") << "";
}

void tst_UnicoParsers::ethernetMac()
{
    QFETCH(QJsonObject, reply);
    QFETCH(QString, mac);
    QCOMPARE(UnicoParsers::ethernetMac(reply), mac);
}

void tst_UnicoParsers::nodeName()
{
    QCOMPARE(UnicoParsers::nodeName(json(R"({"data": {"general": {"name": "Stage"}}})")), "Stage");
    // Without data.general.name the result is an empty string.
    QCOMPARE(UnicoParsers::nodeName(QJsonObject()), "");
}

void tst_UnicoParsers::layers_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<int>("count");
    const char* two = R"({"window": {"x": 1, "y": 2, "width": 3, "height": 4}},
        {"window": {"x": 5}})";
    // The number of layers is totalCount held within the list length. A count of 9 with two
    // entries gives 2, a count of 1 gives 1, a negative count gives none, and an absent count
    // takes the whole list.
    QTest::newRow("count as listed")
        << json(QByteArray(R"({"data": {"totalCount": 2, "list": [)") + two + "]}}") << 2;
    QTest::newRow("count beyond the list")
        << json(QByteArray(R"({"data": {"totalCount": 9, "list": [)") + two + "]}}") << 2;
    QTest::newRow("count below the list")
        << json(QByteArray(R"({"data": {"totalCount": 1, "list": [)") + two + "]}}") << 1;
    QTest::newRow("negative count")
        << json(QByteArray(R"({"data": {"totalCount": -3, "list": [)") + two + "]}}") << 0;
    QTest::newRow("no count") << json(QByteArray(R"({"data": {"list": [)") + two + "]}}") << 2;
    QTest::newRow("empty list") << json(R"({"data": {"totalCount": 4, "list": []}})") << 0;
    QTest::newRow("no data") << QJsonObject() << 0;
}

void tst_UnicoParsers::layers()
{
    QFETCH(QJsonObject, reply);
    QFETCH(int, count);
    QCOMPARE(UnicoParsers::layers(reply).size(), count);

    // Keys are renamed: enable to on, the window fields to x, y, w and h, sourceId to src,
    // sourceType to input and crop.enable to crop_on. opacity and sourceName keep their names.
    const QJsonArray mapped = UnicoParsers::layers(json(R"({"data": {"totalCount": 1, "list": [
        {"enable": true, "opacity": 80, "window": {"x": 1, "y": 2, "width": 3, "height": 4},
         "source": {"general": {"sourceId": 7, "sourceType": 2, "sourceName": "HDMI"}},
         "crop": {"enable": true}}]}})"));
    QCOMPARE(mapped.at(0).toObject(), json(R"({"on": true, "opacity": 80, "x": 1, "y": 2,
        "w": 3, "h": 4, "src": 7, "input": 2, "sourceName": "HDMI", "crop_on": true})"));
}

QTEST_APPLESS_MAIN(tst_UnicoParsers)
#include "tst_unicoparsers.moc"
