#pragma once

#include <QString>
#include <QtGlobal>

// Copies a file over another through a file beside the target that replaces the target only when
// the copy is whole: a failed copy (a full disk, a source past its bound) leaves the old target as
// it was. The source is read in pieces (Limits::FilingCopyChunkBytes), never held whole.
namespace FileCopy {

enum class Result {
    Copied,
    CannotRead, // the source cannot be opened
    TooLarge, // the source is, or grew while it was read, larger than the bound
    CannotOpenTarget,
    CannotWrite, // a read, write or the final replacement failed
};

struct Outcome
{
    Result result = Result::Copied;
    QString error; // the failing file's error text
};

// maxBytes 0: no bound.
Outcome replace(const QString& source, const QString& target, qint64 maxBytes = 0);

} // namespace FileCopy
