#pragma once

#include "testenvironment.h"

#include <QtGlobal>

// While one lives, writes that would make a file larger than `bytes` fail part-way, as on a full
// disk, whatever the privileges of the process. Only POSIX systems can limit a file's size for
// one process: elsewhere supported() is false and a test skips what needs it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    static constexpr bool supported() { return !TestsOnWindows; }

private:
    qint64 m_previousLimit = -1;
    void* m_previousHandler = nullptr;
};
