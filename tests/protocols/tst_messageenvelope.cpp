/*
 * Unit tests for the MessageEnvelope helpers: hashing a payload into a signature, building an
 * outgoing envelope, checking an incoming envelope's signature, and masking a session key before
 * it is logged. The verify rows build their inputs with the helpers under test (signPayload,
 * canonicalText and sign). Each row therefore checks that verify agrees with how those helpers
 * sign. The key used in verify_data must be the same "shared" key that the verify slot passes.
 */
#include "protocols/messageenvelope.h"

#include <QJsonDocument>
#include <QtTest>

using namespace MessageEnvelope;

class tst_MessageEnvelope : public QObject
{
    Q_OBJECT

private slots:
    // The signature is the SHA-256 of the key bytes followed by the payload bytes, written as
    // lower-case hex: 32 bytes give 64 characters.
    void signPayloadIsHexSha256OfKeyThenPayload()
    {
        const QString signature = signPayload("key", "abc");
        QCOMPARE(signature.size(), 64);
        QCOMPARE(signature, signature.toLower());
        QCOMPARE(signature,
            QString::fromLatin1(
                QCryptographicHash::hash("keyabc", QCryptographicHash::Sha256).toHex()));
    }

    void buildHasTheEnvelopeMembers()
    {
        // With these arguments the second one is stored under clientInfoType, and the last two
        // form the component object as id and name.
        const QJsonObject envelope
            = build(QStringLiteral("clientInfo"), QStringLiteral("fullupdate"),
                QJsonObject { { "a", 1 } }, QStringLiteral("uuid"), QStringLiteral("name"));
        QCOMPARE(envelope.value("messageType").toString(), QStringLiteral("clientInfo"));
        QCOMPARE(envelope.value("clientInfoType").toString(), QStringLiteral("fullupdate"));
        QCOMPARE(envelope.value("data").toObject().value("a").toInt(), 1);
        QCOMPARE(envelope.value("component").toObject(),
            (QJsonObject { { "id", "uuid" }, { "name", "name" } }));
        // Exactly four members, so build adds nothing else, such as an auth block.
        QCOMPARE(envelope.size(), 4);
    }

    void verify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");

        const QByteArray key("shared");
        const QJsonObject body { { "messageType", "lock" }, { "lockType", "device" },
            { "data", QJsonObject { { "ip", "10.0.0.1" }, { "status", true } } } };
        // Signed over the canonical text of the body, which has no auth member, so this is the
        // form verify has to recompute.
        const QString signature = signPayload(key, canonicalText(body));

        // Same members, written in another order and with white space: still valid, because the
        // signature is checked over the canonical form of the parsed object.
        const QString reordered
            = QStringLiteral("{ \"data\": {\"status\": true, \"ip\": \"10.0.0.1\"}, \"auth\": "
                             "{\"signature\": \"%1\"},"
                             "  \"lockType\": \"device\", \"messageType\": \"lock\" }")
                  .arg(signature);
        QTest::newRow("keys in any order") << reordered << int(Verification::Valid);

        QJsonObject emptyAuth = body;
        emptyAuth.insert("auth", QJsonObject());
        // An auth object that is present but has no signature counts as a bad signature, while
        // having no auth member at all gives MissingAuth.
        QTest::newRow("empty auth")
            << QString::fromUtf8(canonicalText(emptyAuth)) << int(Verification::BadSignature);
        QTest::newRow("missing auth")
            << QString::fromUtf8(canonicalText(body)) << int(Verification::MissingAuth);

        // Changing a member after sign has run must leave the stored signature stale.
        QJsonObject tampered = sign(body, key);
        tampered.insert("lockType", "all");
        QTest::newRow("tampered") << QString::fromUtf8(canonicalText(tampered))
                                  << int(Verification::BadSignature);

        QTest::newRow("other key") << QString::fromUtf8(canonicalText(sign(body, "other")))
                                   << int(Verification::BadSignature);
        QJsonObject upper = body;
        upper.insert("auth", QJsonObject { { "signature", signature.toUpper() } });
        // Hex case matters: the same digest in upper case is rejected.
        QTest::newRow("upper-case hex")
            << QString::fromUtf8(canonicalText(upper)) << int(Verification::BadSignature);
    }

    void verify()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        // Qualified with the namespace because this slot is itself named verify. verify removes
        // auth from the object it is given whatever the result, as the next check shows for every
        // row.
        QCOMPARE(int(MessageEnvelope::verify(object, "shared")), expected);
        QVERIFY(!object.contains("auth"));
    }

    void redactedForLogHidesTheSessionKey()
    {
        const QString text
            = QStringLiteral("{\"messageType\":\"authenticated\",\"authenticatedType\":\"success\","
                             "\"sessionKey\":\"s3cr3t-session\"}");
        const QString logged = redactedForLog(text);
        QVERIFY(!logged.contains("s3cr3t-session"));
        QVERIFY(logged.contains("authenticated"));
        const QString other = QStringLiteral("{\"challenge\":\"abc\"}");
        // Text without a session key comes back unchanged.
        QCOMPARE(redactedForLog(other), other);
    }
};

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_MessageEnvelope)
#include "tst_messageenvelope.moc"
