// Comma-separated values with a header row; an unknown altitude or speed is
// an empty cell.
#include "store/ExportText.h"
#include "store/FixStore.h"
#include "store/TrackWriter.h"

namespace {

class CCsvWriter : public CTrackWriter {
public:
    void Begin(CTextSink& sink, const std::string&) override {
        // The column order here must match the order in which Add appends its cells, as nothing
        // else ties the two together.
        sink.Text() += "time_utc,latitude,longitude,altitude,speed_knots\r\n";
    }

    void Add(CTextSink& sink, const GpsFixView& fix, const std::string& isoTime) override {
        std::string& out = sink.Text();
        out += isoTime;
        out += ',';
        AppendNumber(out, fix.latitude);
        out += ',';
        AppendNumber(out, fix.longitude);
        out += ',';
        AppendNumber(out, fix.altitude);
        out += ',';
        AppendNumber(out, fix.velocity);
        out += "\r\n";
        // Called once the row is complete, so the sink is not flushed in the middle of a line.
        sink.Flush();
    }

    // The format has no closing part, so nothing is left to write or to fail.
    bool End(CTextSink&) override { return true; }
};

} // namespace

std::unique_ptr<CTrackWriter> MakeCsvWriter() {
    return std::make_unique<CCsvWriter>();
}
