// The order in which a worker tries the drivers on an address, from how the address was found.
#include "devices/driverfactory.h"

#include <QtTest>

namespace {

// Factories that make no driver: only their tags matter here.
QList<DriverFactory> candidates()
{
    // Each factory returns a null driver; the test reads only the family tag and the probe mark.
    auto none = [] { return static_cast<BaseDeviceInterface*>(nullptr); };
    // Only the Unico factory carries Probe::SendsCredential, and the rows show it dropped from the
    // order whenever named is false.
    return { DriverFactory(none, DeviceFamily::Vx), DriverFactory(none, DeviceFamily::Mx),
        DriverFactory(none, DeviceFamily::Tb),
        DriverFactory(none, DeviceFamily::Unico, DriverFactory::Probe::SendsCredential) };
}

QString familiesOf(const QList<DriverFactory>& factories)
{
    // Indexed by the family's int value, so this table's order must follow the DeviceFamily
    // values, with "?" at 0.
    static const char* const names[] = { "?", "VX", "MX", "TB", "Unico" };
    QStringList out;
    for (const DriverFactory& factory : factories)
        out.append(QString::fromLatin1(names[int(factory.family())]));
    return out.join(QLatin1Char(','));
}

} // namespace

class tst_DriverFactory : public QObject
{
    Q_OBJECT

private slots:
    void tryOrder_data()
    {
        QTest::addColumn<int>("announced");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("expected");
        const int unknown = int(DeviceFamily::Unknown);
        // When named, all four are tried; an announced family moves to the front and the rest keep
        // the order candidates() gives them.
        QTest::newRow("named, no family") << unknown << true << "VX,MX,TB,Unico";
        QTest::newRow("named, announced as TB")
            << int(DeviceFamily::Tb) << true << "TB,VX,MX,Unico";
        QTest::newRow("named, announced as Unico")
            << int(DeviceFamily::Unico) << true << "Unico,VX,MX,TB";
        QTest::newRow("announced as MX") << int(DeviceFamily::Mx) << false << "MX,VX,TB";
        QTest::newRow("announced as VX") << int(DeviceFamily::Vx) << false << "VX,MX,TB";
        // Whatever a datagram claims, it earns no login.
        QTest::newRow("announced as Unico") << int(DeviceFamily::Unico) << false << "VX,MX,TB";
    }

    void tryOrder()
    {
        QFETCH(int, announced);
        QFETCH(bool, named);
        QFETCH(QString, expected);
        QCOMPARE(
            familiesOf(driverTryOrder(candidates(), DeviceFamily(announced), named)), expected);
    }
};

QTEST_GUILESS_MAIN(tst_DriverFactory)
#include "tst_driverfactory.moc"
