#include "app/serverurls.h"

QStringList normaliseServerUrls(const QStringList& urls)
{
    const QLatin1String scheme("wss://");
    QStringList result = urls;
    // Walks backwards so removeAt() leaves the entries still to visit at their indices.
    for (int i = result.size() - 1; i >= 0; --i) {
        QString url = result.at(i).trimmed();
        if (url.isEmpty()) {
            result.removeAt(i);
            continue;
        }
        if (!url.startsWith(scheme))
            url.prepend(scheme);
        result[i] = url;
    }
    result.removeDuplicates();
    return result;
}
