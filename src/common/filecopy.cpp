/*
 * Opens the source and refuses it if its size already passes the bound. It then streams the source
 * in pieces into a QSaveFile on the target. Bytes read are counted, so a source that grows during
 * the copy is refused too. Only commit() replaces the target, so every return before it leaves the
 * old target as it was.
 */
#include "common/filecopy.h"

#include "common/limits.h"

#include <QFile>
#include <QSaveFile>

FileCopy::Outcome FileCopy::replace(const QString& source, const QString& target, qint64 maxBytes)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return { Result::CannotRead, in.errorString() };
    if (maxBytes > 0 && in.size() > maxBytes)
        return { Result::TooLarge, QString() };
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return { Result::CannotOpenTarget, out.errorString() };
    // The file may grow while it is copied: the bound holds for what is read, too.
    qint64 copied = 0;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(Limits::FilingCopyChunkBytes);
        copied += piece.size();
        if (maxBytes > 0 && copied > maxBytes) {
            out.cancelWriting();
            return { Result::TooLarge, QString() };
        }
        // An empty read before atEnd() means the source failed, and a short write means the target
        // did; each case reports the error text of the side that failed.
        if (piece.isEmpty() || out.write(piece) != piece.size()) {
            const QString error = piece.isEmpty() ? in.errorString() : out.errorString();
            out.cancelWriting();
            return { Result::CannotWrite, error };
        }
    }
    if (!out.commit())
        return { Result::CannotWrite, out.errorString() };
    return {};
}
