/*
 * Builds the tray's reading of the agent from a State. State's helpers count linked servers and
 * online walls for the summary text, and operator== compares two readings. icon paints that
 * reading onto the program icon. Notifier compares each State with what it remembered and returns
 * the desktop messages to raise. It keeps each wall's last online flag, the last notification time
 * per cause, and when the server links went down. So update must be fed states in time order
 * against its clock, and the first call only records a baseline.
 */
#include "ui/traystatus.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>

namespace TrayStatus {

namespace {
constexpr int IconSize = 64;
const QColor LinkedColour(46, 160, 67);
const QColor SomeColour(230, 160, 0);
const QColor NoneColour(210, 40, 40);
} // namespace

Links State::links() const
{
    // Requiring servers > 0 makes "0 of 0" read as None rather than All. For example, 3 of 3 gives
    // All, 1 of 3 gives Some, and 0 of 3 gives None.
    if (servers > 0 && linkedServers >= servers)
        return Links::All;
    return linkedServers > 0 ? Links::Some : Links::None;
}

int State::onlineWalls() const
{
    int online = 0;
    for (const Wall& wall : walls)
        online += wall.online ? 1 : 0;
    return online;
}

QString State::summary() const
{
    // The local is named walls, so the member list must be reached through this->walls.
    const QString walls
        = QStringLiteral("%1 of %2 walls online").arg(onlineWalls()).arg(this->walls.size());
    if (!linkProblem.isEmpty())
        return QStringLiteral("No server link: %1 \u00b7 %2").arg(linkProblem, walls);
    return QStringLiteral("%1 of %2 servers \u00b7 %3").arg(linkedServers).arg(servers).arg(walls);
}

bool State::operator==(const State& other) const
{
    // Walls are compared position by position below, so the same walls in a different order make
    // two states unequal.
    if (servers != other.servers || linkedServers != other.linkedServers
        || linkProblem != other.linkProblem || walls.size() != other.walls.size())
        return false;
    for (qsizetype i = 0; i < walls.size(); ++i) {
        const Wall& a = walls.at(i);
        const Wall& b = other.walls.at(i);
        if (a.serial != b.serial || a.name != b.name || a.online != b.online)
            return false;
    }
    return true;
}

QIcon icon(const QIcon& base, const State& state)
{
    QPixmap pixmap = base.pixmap(IconSize, IconSize);
    // An empty base icon gives a null pixmap. A transparent canvas of the same size lets the marks
    // still be drawn and shown.
    if (pixmap.isNull()) {
        pixmap = QPixmap(IconSize, IconSize);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // With IconSize 64 the dot is 28 px. It is drawn in the bottom-right corner at (35, 35), one
    // pixel in from the edge, with a 2 px white outline.
    const int dot = IconSize * 7 / 16;
    const QColor colour = state.links() == Links::All ? LinkedColour
        : state.links() == Links::Some                ? SomeColour
                                                      : NoneColour;
    painter.setPen(QPen(Qt::white, IconSize / 32.0));
    painter.setBrush(colour);
    painter.drawEllipse(QRect(IconSize - dot - 1, IconSize - dot - 1, dot, dot));
    if (state.wallOffline()) {
        // A red square with a white bar in the top corner: a wall is offline.
        const int mark = IconSize * 3 / 8;
        painter.setBrush(NoneColour);
        painter.drawRect(QRect(1, 1, mark, mark));
        painter.fillRect(QRect(mark / 2 - 1, mark / 4, IconSize / 16, mark / 2), Qt::white);
    }
    // The painter must finish with the pixmap before it is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

Notifier::Notifier(Clock clock)
    : m_clock(std::move(clock))
{
    // Without a given clock, a started QElapsedTimer is used. It is held through a shared_ptr so
    // it lives as long as the stored lambda.
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
}

// Rate-limits per cause and records the time only when it allows. For example, a cause allowed at
// 0 is refused at 30000 and allowed again at 60000. A refused notification is dropped, not put off
// until later.
bool Notifier::allowed(const QString& cause, qint64 now)
{
    const auto last = m_lastNotified.constFind(cause);
    if (last != m_lastNotified.cend() && now - last.value() < NotifyIntervalMs)
        return false;
    m_lastNotified.insert(cause, now);
    return true;
}

QList<Message> Notifier::update(const State& state)
{
    const qint64 now = m_clock();
    QList<Message> messages;

    // Built fresh on each call and swapped in after the loop, so the stored map only holds walls
    // present in this state.
    QHash<QString, bool> seen;
    for (const Wall& wall : state.walls) {
        seen.insert(wall.serial, wall.online);
        const auto before = m_wallOnline.constFind(wall.serial);
        // A wall met for the first time (or the first look at all) is no change.
        if (m_first || before == m_wallOnline.cend() || before.value() == wall.online)
            continue;
        const QString name = wall.name.isEmpty() ? wall.serial : wall.name;
        // Offline and online use separate causes per serial, so a wall that comes back soon after
        // an offline notice still gets its "back online" message.
        if (!wall.online && allowed(QStringLiteral("offline ") + wall.serial, now))
            messages.append({ QStringLiteral("Wall offline"),
                QStringLiteral("%1 is offline.").arg(name), true });
        else if (wall.online && allowed(QStringLiteral("online ") + wall.serial, now))
            messages.append({ QStringLiteral("Wall back online"),
                QStringLiteral("%1 is online again.").arg(name), false });
    }
    // Walls no longer monitored are forgotten: unticking one never notifies.
    m_wallOnline = seen;

    // m_linkProblemNotified is not cleared in any branch, so the same problem text is announced
    // once per Notifier. Setting m_linksDownNotified also means that if the problem clears while
    // links stay down, no "link down" message follows until every link is up again.
    if (!state.linkProblem.isEmpty()) {
        // Not a link that may come back: said once, at once, instead of "down for a minute".
        if (state.linkProblem != m_linkProblemNotified)
            messages.append({ QStringLiteral("No server link possible"), state.linkProblem, true });
        m_linkProblemNotified = state.linkProblem;
        m_linksDownNotified = true;
    } else if (state.servers > 0 && state.linkedServers < state.servers) {
        // The outage is timed from the first state in which a link was missing. For example, if
        // that was at 5000, the notice comes with the first update after 65000, which is 66000 at
        // one-second refreshes.
        if (m_linksDownSince < 0)
            m_linksDownSince = now;
        if (!m_linksDownNotified && now - m_linksDownSince > LinkDownNoticeMs
            && allowed(QStringLiteral("links"), now)) {
            m_linksDownNotified = true;
            messages.append({ QStringLiteral("Server link down"),
                QStringLiteral("%1 of %2 servers not linked for more than a minute.")
                    .arg(state.servers - state.linkedServers)
                    .arg(state.servers),
                true });
        }
    } else {
        // All links up, or no servers at all, resets the outage, so the next one waits a full
        // LinkDownNoticeMs again.
        m_linksDownSince = -1;
        m_linksDownNotified = false;
    }
    // Walls seen in the first state become the baseline and produce no messages.
    m_first = false;
    return messages;
}

} // namespace TrayStatus
