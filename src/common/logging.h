#pragma once

#include <QLoggingCategory>

// One category per area, so an operator can turn a noisy area off with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcDispatch)
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcDevices)
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)
Q_DECLARE_LOGGING_CATEGORY(lcVx)
Q_DECLARE_LOGGING_CATEGORY(lcMx)
Q_DECLARE_LOGGING_CATEGORY(lcUnico)
Q_DECLARE_LOGGING_CATEGORY(lcTb)
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
// The agent's own share of command latency, summed up every few minutes (AgentLatency).
Q_DECLARE_LOGGING_CATEGORY(lcLatency)
