/*
 * Defines logging categories for the agent's areas, each named "tarn." plus its area;
 * QT_LOGGING_RULES matches these names to switch an area on or off.
 */
#include "common/logging.h"

Q_LOGGING_CATEGORY(lcApp, "tarn.app")
Q_LOGGING_CATEGORY(lcLink, "tarn.link")
Q_LOGGING_CATEGORY(lcDispatch, "tarn.dispatch")
Q_LOGGING_CATEGORY(lcDiscovery, "tarn.discovery")
Q_LOGGING_CATEGORY(lcPlatform, "tarn.platform")
Q_LOGGING_CATEGORY(lcDevices, "tarn.devices")
Q_LOGGING_CATEGORY(lcRegistry, "tarn.registry")
Q_LOGGING_CATEGORY(lcProtocol, "tarn.protocol")
Q_LOGGING_CATEGORY(lcVx, "tarn.vx")
Q_LOGGING_CATEGORY(lcTransfer, "tarn.transfer")
Q_LOGGING_CATEGORY(lcUi, "tarn.ui")
