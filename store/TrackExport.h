// Exports a terminal's fixes over a time range to a file. The file is
// written under a temporary name beside it and renamed when complete, so a
// failed or cancelled export leaves no half file, and an empty range leaves
// no file at all. Runs on any thread; the store is read page by page.
#pragma once

#include "store/ExportFormat.h"
#include "store/FixStore.h"

#include <cstdint>
#include <functional>
#include <string>

struct ExportRequest {
    uint32_t serial = 0;
    FixTimeRange range;
    EExportFormat format = EExportFormat::Kml;
    std::string path;
};

struct ExportResult {
    enum class EStatus { Written, Empty, Cancelled, Failed };
    EStatus status = EStatus::Failed;
    int64_t written = 0; // fixes in the file
    int64_t skipped = 0; // fixes without a position or a well-formed time
    std::string message; // for the operator: what was written or why not
};

// Told how far the export is, in percent of the range's time span, after
// each page; returns false to cancel.
using ExportProgress = std::function<bool(int percent)>;

ExportResult ExportTrack(CFixStore& db, const ExportRequest& request,
                         const ExportProgress& progress = nullptr);
