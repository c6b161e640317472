#include "filesizelimit.h"

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // A write past the limit would otherwise end the process with SIGXFSZ instead of failing.
    m_previousHandler = reinterpret_cast<void*>(std::signal(SIGXFSZ, SIG_IGN));
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_previousLimit = qint64(limit.rlim_cur);
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_previousLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, reinterpret_cast<void (*)(int)>(m_previousHandler));
}
#else
FileSizeLimit::FileSizeLimit(qint64) { }

FileSizeLimit::~FileSizeLimit() = default;
#endif
