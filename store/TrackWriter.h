// Writes a track in one file format: a header, one entry per fix, a footer.
#pragma once

#include "store/ExportFormat.h"
#include "store/TextSink.h"

#include <memory>
#include <string>

struct GpsFixView;

class CTrackWriter {
public:
    virtual ~CTrackWriter() = default;
    // The track's name goes into formats that carry one.
    virtual void Begin(CTextSink& sink, const std::string& name) = 0;
    // An exportable fix (IsExportable) and its time in ISO 8601.
    virtual void Add(CTextSink& sink, const GpsFixView& fix, const std::string& isoTime) = 0;
    // False when text kept aside could not be written.
    virtual bool End(CTextSink& sink) = 0;
};

std::unique_ptr<CTrackWriter> MakeTrackWriter(EExportFormat format);
std::unique_ptr<CTrackWriter> MakeKmlWriter();
std::unique_ptr<CTrackWriter> MakeGpxWriter();
std::unique_ptr<CTrackWriter> MakeCsvWriter();
