#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QtGlobal>

// Where the answer to a server's request goes: the server connection the request came on. A
// plain value that may outlive the connection; the server link resolves it when the answer is
// sent and drops the answer when that connection is gone. The null route names no connection:
// no server waits for the answer (or, where a message is meant for every server, all of them).
//
// The device workers carry a request's route as their `void* custom` argument, unchanged and
// never dereferenced: toCustom() and fromCustom() convert.
class ReplyRoute
{
public:
    constexpr ReplyRoute() = default;
    constexpr explicit ReplyRoute(quint64 connection)
        : m_connection(connection)
    { }

    constexpr bool isNull() const { return m_connection == 0; }
    constexpr quint64 connection() const { return m_connection; }

    void* toCustom() const { return reinterpret_cast<void*>(quintptr(m_connection)); }
    static ReplyRoute fromCustom(const void* custom)
    {
        return ReplyRoute(quint64(reinterpret_cast<quintptr>(custom)));
    }

    friend constexpr bool operator==(ReplyRoute a, ReplyRoute b)
    {
        return a.m_connection == b.m_connection;
    }
    friend constexpr bool operator!=(ReplyRoute a, ReplyRoute b) { return !(a == b); }

private:
    quint64 m_connection = 0;
};

inline size_t qHash(ReplyRoute route, size_t seed = 0) noexcept
{
    return qHash(route.connection(), seed);
}

Q_DECLARE_METATYPE(ReplyRoute)
