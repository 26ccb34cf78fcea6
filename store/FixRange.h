// Reads a terminal's fixes over a time range page by page, so a range of
// millions of rows never sits in memory whole and other queries of the
// store get their turn between pages.
#pragma once

#include "store/FixStore.h"

#include <cstdint>
#include <functional>
#include <vector>

constexpr int kFixRangePageRows = 8192;

// Called with each page in order; returns false to stop reading.
using FixPageReceiver = std::function<bool(const std::vector<GpsFixView>& page)>;

// Hands the range's fixes, oldest first, to onPage. Returns how many rows
// were handed over (up to a stop), -1 when the store failed.
int64_t ReadFixRange(CFixStore& db, uint32_t serial, const FixTimeRange& range,
                     const FixPageReceiver& onPage, int pageRows = kFixRangePageRows);
