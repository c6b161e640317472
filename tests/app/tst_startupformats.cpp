// Pure formats of start-up: the build date and the server URL list.
#include "app/builddate.h"
#include "app/serverurls.h"

#include <QtTest>

class tst_StartupFormats : public QObject
{
    Q_OBJECT

private slots:
    // The input has the form of __DATE__ (a blank-padded day, as in "Jan  5 2025") and is turned
    // into yyyy/MM/dd; any number of parts other than three gives an empty string.
    void buildDate_data()
    {
        QTest::addColumn<QString>("macro");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two-digit day") << "May 13 2025"
                                       << "2025/05/13";
        QTest::newRow("blank-padded day") << "Jan  5 2025"
                                          << "2025/01/05";
        QTest::newRow("December") << "Dec 31 1999"
                                  << "1999/12/31";
        // An unknown month gives 00 while the day is still padded, so "1" becomes "01".
        QTest::newRow("unknown month") << "Foo 1 2025"
                                       << "2025/00/01";
        QTest::newRow("two parts") << "May 2025"
                                   << "";
        QTest::newRow("four parts") << "May 13 2025 x"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void buildDate()
    {
        QFETCH(QString, macro);
        QFETCH(QString, expected);
        QCOMPARE(buildDateFromMacro(macro), expected);
    }

    void serverUrls_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("kept") << QStringList { "wss://a/" } << QStringList { "wss://a/" };
        QTest::newRow("trimmed and prefixed")
            << QStringList { "  a.example:8443 " } << QStringList { "wss://a.example:8443" };
        QTest::newRow("empty entries dropped")
            << QStringList { "", "  ", "wss://b" } << QStringList { "wss://b" };
        QTest::newRow("duplicates after normalising")
            << QStringList { "b", "wss://b", " b" } << QStringList { "wss://b" };
        // The scheme test is case-sensitive, as stored lists have always been compared.
        QTest::newRow("upper-case scheme")
            << QStringList { "WSS://c" } << QStringList { "wss://WSS://c" };
        // The output keeps the input order; nothing is sorted.
        QTest::newRow("order kept")
            << QStringList { "c", "a", "b" } << QStringList { "wss://c", "wss://a", "wss://b" };
        QTest::newRow("none") << QStringList {} << QStringList {};
    }
    void serverUrls()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        QCOMPARE(normaliseServerUrls(input), expected);
    }
};

QTEST_GUILESS_MAIN(tst_StartupFormats)
#include "tst_startupformats.moc"
