#pragma once

#include <QJsonArray>
#include <QJsonObject>

// A QJsonObject keeps the text of its keys and strings in one buffer that only grows: a string
// replaced by another stays in it, and Qt reclaims that space only when the object is rebuilt.
// The agent keeps some objects for months and rewrites their values on every poll (the device
// documents), so those are rebuilt now and then into fresh storage.
namespace Json {

// A deep copy in freshly packed storage; equal to the original.
QJsonObject compacted(const QJsonObject& object);
QJsonArray compacted(const QJsonArray& array);

// Counts the rewrites of one long-lived object and rebuilds it once every `interval` of them,
// which bounds the space replaced strings can hold to what that many rewrites leave behind.
class Compactor
{
public:
    static constexpr int DefaultInterval = 64;

    explicit Compactor(int interval = DefaultInterval)
        : m_interval(interval > 0 ? interval : 1)
    { }

    // Call after rewriting `count` values of the object; true when it was rebuilt.
    bool afterRewrites(QJsonObject& object, int count = 1);

private:
    int m_interval;
    int m_rewrites = 0;
};

} // namespace Json
