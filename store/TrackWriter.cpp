/*
 * Creates the writer for an export format, or returns null for a value outside the enumeration.
 */
#include "store/TrackWriter.h"

std::unique_ptr<CTrackWriter> MakeTrackWriter(EExportFormat format) {
    switch (format) {
    case EExportFormat::Kml:
        return MakeKmlWriter();
    case EExportFormat::Gpx:
        return MakeGpxWriter();
    case EExportFormat::Csv:
        return MakeCsvWriter();
    }
    return nullptr;
}
