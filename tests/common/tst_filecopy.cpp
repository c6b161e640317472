// FileCopy::replace on real files: the target is replaced only by a whole copy.
#include "common/filecopy.h"
#include "testenvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Every row shares the one temporary directory, so each row rebuilds the target itself instead of
// relying on what an earlier row left there.
class tst_FileCopy : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the full path only when the whole content was written; any failure yields an empty
    // string, which the callers' QVERIFY on isEmpty turns into a failed row.
    QString write(const QString& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return file.fileName();
    }

    QByteArray read(const QString& path)
    {
        QFile file(path);
        // An absent or unreadable file reads as the text "<missing>", so a row can expect the
        // target to be absent and still tell that apart from an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private slots:
    void replace_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<QString>("targetName");
        // Rows with maxBytes 0 expect the 200 KiB copy to succeed, so 0 sets no size bound here.
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("targetAfter");

        // Larger than one copy piece, so the piece loop is crossed.
        const QByteArray big(200 * 1024, 'x');
        QTest::newRow("copied") << big << true << "target" << qint64(0)
                                << int(FileCopy::Result::Copied) << big;
        // The bound is inclusive: 3 bytes under a bound of 3 are copied, while the next row's 5
        // bytes under a bound of 4 are refused and leave "old" in place.
        QTest::newRow("within the bound") << QByteArray("new") << true << "target" << qint64(3)
                                          << int(FileCopy::Result::Copied) << QByteArray("new");
        QTest::newRow("over the bound: the old target stays")
            << QByteArray("newer") << true << "target" << qint64(4)
            << int(FileCopy::Result::TooLarge) << QByteArray("old");
        QTest::newRow("no source: the old target stays")
            << QByteArray() << false << "target" << qint64(0) << int(FileCopy::Result::CannotRead)
            << QByteArray("old");
        QTest::newRow("target directory missing")
            << QByteArray("new") << true << "missing/target" << qint64(0)
            << int(FileCopy::Result::CannotOpenTarget) << QByteArray("<missing>");
    }
    void replace()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, sourceExists);
        QFETCH(QString, targetName);
        QFETCH(qint64, maxBytes);
        QFETCH(int, result);
        QFETCH(QByteArray, targetAfter);

        QVERIFY(m_dir.isValid());
        const QString source = sourceExists ? write("source", content) : m_dir.filePath("none");
        QVERIFY(!source.isEmpty());
        // Removing the target and writing "old" again gives every row the same starting target,
        // whatever the previous row copied over it.
        QFile::remove(m_dir.filePath("target"));
        QVERIFY(!write("target", "old").isEmpty());
        const QString target = m_dir.filePath(targetName);

        const FileCopy::Outcome copy = FileCopy::replace(source, target, maxBytes);
        QCOMPARE(int(copy.result), result);
        // The error text is empty exactly for Copied and TooLarge, and is set for the read and
        // open failures.
        QCOMPARE(copy.error.isEmpty(),
            copy.result == FileCopy::Result::Copied || copy.result == FileCopy::Result::TooLarge);
        QCOMPARE(read(target), targetAfter);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_FileCopy)
#include "tst_filecopy.moc"
