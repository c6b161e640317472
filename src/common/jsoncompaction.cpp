#include "common/jsoncompaction.h"

namespace Json {

namespace {

QJsonValue compactedValue(const QJsonValue& value)
{
    // Scalars other than strings live in the element itself; a string inserted into a new
    // container copies its text into that container's buffer.
    switch (value.type()) {
    case QJsonValue::Object:
        return compacted(value.toObject());
    case QJsonValue::Array:
        return compacted(value.toArray());
    default:
        return value;
    }
}

} // namespace

QJsonObject compacted(const QJsonObject& object)
{
    QJsonObject result;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        result.insert(it.key(), compactedValue(it.value()));
    return result;
}

QJsonArray compacted(const QJsonArray& array)
{
    QJsonArray result;
    for (const QJsonValue& value : array)
        result.append(compactedValue(value));
    return result;
}

bool Compactor::afterRewrites(QJsonObject& object, int count)
{
    m_rewrites += count;
    if (m_rewrites < m_interval)
        return false;
    m_rewrites = 0;
    object = compacted(object);
    return true;
}

} // namespace Json
