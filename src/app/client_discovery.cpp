// The device side of Client: discovery is done by its Discovery object; these keep the names the
// rest of the program knows, and keep the workers in line with the registry.
#include "app/client.h"

#include "app/discovery.h"

#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

void Client::setupUdpListeners()
{
    m_discovery->setupListeners();
}

void Client::alignWorkers()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.save();
    FetchController::instance()->setDevices(registry.addresses());
}

void Client::on_MXUdpDataReceived()
{
    m_discovery->readMxAnnouncements();
}

void Client::on_coexListenerReadyRead()
{
    m_discovery->readCoexAnnouncements();
}

void Client::scanTBDevices()
{
    m_discovery->scanTB();
}

void Client::scanVXDevices()
{
    m_discovery->scanVX();
}
