#pragma once

#include <QtGlobal>

#include <functional>

// Bytes the C library's allocator has handed out and not taken back (small blocks and mapped
// ones alike), or -1 where that cannot be told: another C library, or a sanitizer's allocator,
// which answers the query with zeros.
qint64 heapInUse();

// How far the heap grew while `body` ran, or -1 where heapInUse() cannot tell.
qint64 heapGrowthOf(const std::function<void()>& body);

// Heap growth a test accepts from a long-lived object rewritten heapRewriteRounds times: far
// below what the rewritten strings would take if each stayed behind (over a megabyte).
inline constexpr int heapRewriteRounds = 50000;
inline constexpr qint64 heapRewriteAllowance = 256 * 1024;
