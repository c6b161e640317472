#pragma once

#include "platform/vendorservices.h"

#include <QObject>
#include <QString>

class QThread;

// Runs the vendor service checks and toggles on a thread of its own, one after another in the
// order asked, so that a slow or hanging vendor command (up to its time-out) never holds up the
// GUI or the server link. Requests are made with the public slots from any thread; results come
// back as signals, to be received on the caller's thread (queued).
class VendorServiceControl : public QObject
{
    Q_OBJECT

public:
    explicit VendorServiceControl(
        VendorServices::Environment environment = VendorServices::Environment::native(),
        QObject* parent = nullptr);
    // Waits for a command still running (at most its time-out) and ends the thread.
    ~VendorServiceControl() override;

public slots:
    void checkXCenterStatus();
    void checkNovaLCTStatus();
    void checkuCenterStatus();
    void launchXCenter();
    void launchNovaLCT();
    void launchuCenter();

signals:
    void xCenterRunning(bool yes);
    void uCenterRunning(bool yes);
    void novaLCTRunning(bool yes);
    // A stop failed in a way the operator can fix (run the agent as administrator).
    void warning(QString title, QString text);

private:
    // The object that does the work, living on m_thread.
    class Worker;

    void post(void (Worker::*method)());

    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
};
