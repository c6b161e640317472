/*
 * Holds what the HTTP drivers share. The constructor routes every finished reply of the one
 * HttpRequester to handleReply() and every failure to handleFailure(). The wait helpers differ
 * only in which flag can cut a wait short: the probe and a command wait on a flag that is never
 * set, so only their timeout ends them, while a poll step waits on requestPending.
 */
#include "drivers/httpdeviceinterface.h"

#include "devices/deviceregistry.h"

namespace {
// Never set, for waits that no pending request may interrupt.
const std::atomic<bool> Never { false };
} // namespace

HttpDeviceInterface::HttpDeviceInterface(DriverTimings driverTimings, QObject* parent)
    : BaseDeviceInterface(parent)
    , timings(driverTimings)
    , http(new HttpRequester(this))
{
    connect(http, &HttpRequester::finished, this,
        [this](const HttpRequester::Reply& reply) { handleReply(reply); });
    connect(http, &HttpRequester::errorOccurred, this,
        [this](QNetworkReply::NetworkError code, const QString&) { handleFailure(code); });
}

HttpDeviceInterface::~HttpDeviceInterface() = default;

bool HttpDeviceInterface::awaitProbe()
{
    http->waitForReply(InitTimeoutMs, Never);
    if (http->lastError() == QNetworkReply::NoError)
        return true;
    http->discardPending();
    return false;
}

bool HttpDeviceInterface::waitStep(int timeoutMs)
{
    if (http->waitForReply(timeoutMs, requestPending) != HttpRequester::Wait::Interrupted)
        return true;
    requestPending.exchange(false);
    return false;
}

void HttpDeviceInterface::waitForCommand()
{
    // A command whose reply is not awaited could be replaced (and cancelled) by the next request
    // before it has even left; the next request waits for it instead.
    http->waitForReply(replyTimeout(), Never);
}

void HttpDeviceInterface::handleFailure(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    if (!identified)
        return;
    const QString registered = DeviceRegistry::instance().serialForIp(ip);
    // An address with no registered serial, or one whose serial contains '@', gets no offline
    // record.
    if (registered.isEmpty() || registered.contains(QLatin1Char('@')))
        return;
    serial = registered;
    document.insert(QStringLiteral("serial"), serial);
    document.insert(QStringLiteral("ip"), ip);
    reportOffline();
}
