/*
 * Moves VendorServices work onto a dedicated QThread. Each public slot posts a pointer to a Worker
 * method into the worker's event queue, so requests run one at a time in arrival order on that
 * thread. The Worker emits the owner's signals from there. The destructor stops and waits for the
 * thread, and the worker is deleted on it through deleteLater.
 */
#include "platform/vendorservicecontrol.h"

#include <QThread>

class VendorServiceControl::Worker : public QObject
{
public:
    Worker(VendorServices::Environment environment, VendorServiceControl* owner)
        : m_services(std::move(environment))
        , m_owner(owner)
    { }

    // Signals of the owner are emitted from this thread; Qt queues them to the receivers.
    void checkXCenter() { emit m_owner->xCenterRunning(m_services.checkXCenterStatus()); }
    void checkuCenter() { emit m_owner->uCenterRunning(m_services.checkuCenterStatus()); }
    void checkNovaLct() { emit m_owner->novaLCTRunning(m_services.checkNovaLCTStatus()); }

    void toggleXCenter()
    {
        report(m_services.launchXCenter(), &VendorServiceControl::xCenterRunning);
    }
    void toggleuCenter()
    {
        report(m_services.launchuCenter(), &VendorServiceControl::uCenterRunning);
    }
    void toggleNovaLct()
    {
        report(m_services.launchNovaLCT(), &VendorServiceControl::novaLCTRunning);
    }

private:
    // The warning is emitted before the state. A toggle with no state, such as for a missing
    // program, emits at most the warning.
    void report(const VendorServices::Toggle& toggle, void (VendorServiceControl::*signal)(bool))
    {
        if (!toggle.warningText.isEmpty())
            emit m_owner->warning(toggle.warningTitle, toggle.warningText);
        if (toggle.running)
            emit(m_owner->*signal)(*toggle.running);
    }

    VendorServices m_services;
    VendorServiceControl* m_owner;
};

VendorServiceControl::VendorServiceControl(VendorServices::Environment environment, QObject* parent)
    : QObject(parent)
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("VendorServices"));
    // The worker gets no QObject parent, because Qt cannot move an object that has a parent to
    // another thread.
    m_worker = new Worker(std::move(environment), this);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

VendorServiceControl::~VendorServiceControl()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread; // the worker went with the thread's last events
}

void VendorServiceControl::post(void (Worker::*method)())
{
    // Using the worker as context object makes the lambda run on the worker's thread, and queued
    // calls keep the order they were posted in.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, method]() { (worker->*method)(); }, Qt::QueuedConnection);
}

void VendorServiceControl::checkXCenterStatus()
{
    post(&Worker::checkXCenter);
}

void VendorServiceControl::checkNovaLCTStatus()
{
    post(&Worker::checkNovaLct);
}

void VendorServiceControl::checkuCenterStatus()
{
    post(&Worker::checkuCenter);
}

void VendorServiceControl::launchXCenter()
{
    post(&Worker::toggleXCenter);
}

void VendorServiceControl::launchNovaLCT()
{
    post(&Worker::toggleNovaLct);
}

void VendorServiceControl::launchuCenter()
{
    post(&Worker::toggleuCenter);
}
