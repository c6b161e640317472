/*
 * Registering ReplyRoute lets the port's signals carry it queued across threads.
 */
#include "transfer/serverport.h"

ServerPort::ServerPort(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<ReplyRoute>();
}

ServerPort::~ServerPort() = default;
