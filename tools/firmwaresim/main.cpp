// tarn-firmware-sim: a controller's firmware upgrade service (HTTP, "/uploadUpgrade") on
// 127.0.0.x:8080 that prints what it receives.
#include "firmwareservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated firmware upgrade service"));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Address to listen on."), QStringLiteral("address"),
        QStringLiteral("127.0.0.11"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on."), QStringLiteral("port"), QStringLiteral("8080"));
    parser.addOptions({ listenOption, portOption });
    parser.process(app);

    FirmwareService service;
    QObject::connect(&service, &FirmwareService::uploadReceived, [&](int index) {
        // The index comes from the signal and is passed to uploads().at(), so it must be a valid
        // position in that list when the signal fires. The Upload is copied out before its sizes
        // are printed.
        const FirmwareService::Upload upload = service.uploads().at(index);
        std::printf("upload %d: %lld bytes, %d part(s)\n", index, qlonglong(upload.body.size()),
            int(upload.parts.size()));
        std::fflush(stdout);
    });
    QObject::connect(
        &service, &FirmwareService::imageReceived, [](const QString& name, qint64 size) {
            std::printf("image \"%s\" received: %lld bytes\n", qPrintable(name), qlonglong(size));
            std::fflush(stdout);
        });
    if (!service.listen(
            QHostAddress(parser.value(listenOption)), parser.value(portOption).toUShort())) {
        std::fprintf(stderr, "Cannot listen on %s:%s\n", qPrintable(parser.value(listenOption)),
            qPrintable(parser.value(portOption)));
        return 1;
    }
    std::printf(
        "Firmware service on %s:%u\n", qPrintable(parser.value(listenOption)), service.port());
    std::fflush(stdout);
    return app.exec();
}
