#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

// What the tray shows of the agent at a glance: how many server links are up, how many of the
// walls the user monitors are online; and the desktop notifications when that changes.
namespace TrayStatus {

// How often the tray looks at the links and the walls again.
constexpr int RefreshIntervalMs = 1000;
// A cause (a wall going offline, a wall coming back, the server links) notifies at most once in
// this time; a server link must stay down this long before it is worth a notification.
constexpr qint64 NotifyIntervalMs = 60000;
constexpr qint64 LinkDownNoticeMs = 60000;
// How long a notification stays up.
constexpr int MessageShowMs = 10000;

enum class Links { All, Some, None };

struct Wall
{
    QString serial;
    QString name;
    bool online = false;
};

struct State
{
    int servers = 0;
    int linkedServers = 0;
    QList<Wall> walls; // the monitored walls only
    // Why no server link can be made at all (no TLS 1.3 on this system); empty otherwise.
    QString linkProblem;

    Links links() const;
    int onlineWalls() const;
    bool wallOffline() const { return onlineWalls() < walls.size(); }
    // "2 of 2 servers · 4 of 5 walls online", or "No server link: <problem> · 4 of 5 walls
    // online" when none can be made
    QString summary() const;
    bool operator==(const State& other) const;
};

// The program icon with the state drawn on it: a green, amber or red dot for links to every,
// some or no server, and a red mark when a wall is offline.
QIcon icon(const QIcon& base, const State& state);

struct Message
{
    QString title;
    QString text;
    bool warning = false;
};

// Turns a series of states into the notifications a person wants: a wall that goes offline or
// comes back, server links down for longer than a minute; at most one a minute per cause. Links
// that cannot be made at all are told once, with the reason, as soon as that is known.
class Notifier
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit Notifier(Clock clock = {});

    // The notifications the change from the last state to this one calls for.
    QList<Message> update(const State& state);

private:
    bool allowed(const QString& cause, qint64 now);

    Clock m_clock;
    bool m_first = true;
    QHash<QString, bool> m_wallOnline; // serial -> online, as last seen
    QHash<QString, qint64> m_lastNotified; // cause -> time
    qint64 m_linksDownSince = -1;
    bool m_linksDownNotified = false;
    QString m_linkProblemNotified;
};

} // namespace TrayStatus
