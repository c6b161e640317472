/*
 * Measures glibc heap use through mallinfo2 and compares it before and after a callable; elsewhere
 * both report -1.
 */
#include "heapusage.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

qint64 heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = mallinfo2();
    // Bytes in allocated small blocks plus bytes in mapped blocks.
    const qint64 inUse = qint64(info.uordblks) + qint64(info.hblkhd);
    // A total of zero, as a sanitizer's allocator reports, counts as unknown.
    return inUse > 0 ? inUse : -1;
#else
    return -1;
#endif
}

qint64 heapGrowthOf(const std::function<void()>& body)
{
    const qint64 before = heapInUse();
    body();
    const qint64 after = heapInUse();
    // E.g. 1000 before and 1500 after gives 500; a shrinking heap gives a negative number.
    return before < 0 || after < 0 ? -1 : after - before;
}
