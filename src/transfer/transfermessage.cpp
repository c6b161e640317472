/*
 * Signs and renders transfer messages, reads the key they are signed with from the client
 * settings, matches a message's numeric id, and reduces a server-given file name to a bare name.
 */
#include "transfer/transfermessage.h"

#include "common/settings.h"
#include "protocols/messageenvelope.h"

#include <algorithm>

namespace TransferMessage {

QString signedText(const QJsonObject& object, const QByteArray& key)
{
    // The signature is added before rendering, so the canonical text includes the "auth" member.
    return QString::fromUtf8(MessageEnvelope::canonicalText(MessageEnvelope::sign(object, key)));
}

QByteArray signingKey()
{
    return ClientSettings().sharedKey();
}

bool idMatches(const QJsonObject& message, double id)
{
    const QJsonValue value = message.value(QLatin1String("id"));
    // The isDouble check keeps a missing "id", which would read as 0, from matching a transfer id
    // of 0.
    return value.isDouble() && value.toDouble() == id;
}

QString safeFileName(const QString& name)
{
    // Only the last component of either separator counts.
    QString base = name;
    // Either index is -1 when that separator is absent. For "a/b\\c.txt" the cut is at 3, leaving
    // "c.txt".
    const int cut
        = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        base = base.mid(cut + 1);
    QString clean;
    clean.reserve(base.size());
    for (const QChar c : std::as_const(base)) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char(':'))
            continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    // One replace pass can leave new pairs behind: "....x" becomes "..x", then ".x".
    while (clean.contains(QLatin1String("..")))
        clean.replace(QLatin1String(".."), QLatin1String("."));
    // A name made only of dots ("." or "..") names a directory, not a file.
    bool onlyDots = true;
    for (const QChar c : std::as_const(clean))
        onlyDots = onlyDots && c == QLatin1Char('.');
    // This is also true for an empty name, so a name made only of separators, control characters
    // or colons comes back empty.
    if (onlyDots)
        return {};
    return clean;
}

} // namespace TransferMessage
