// GPX 1.1: one track of one segment, a track point per fix with its
// elevation when known and its time.
#include "store/ExportText.h"
#include "store/FixStore.h"
#include "store/TrackWriter.h"

#include <cmath>

namespace {

// Keeps no state of its own: Begin opens the elements that End closes, so the output is whole only
// when the calls come as Begin, one Add per fix, End. End has nothing of its own that can fail.
class CGpxWriter : public CTrackWriter {
public:
    void Begin(CTextSink& sink, const std::string& name) override {
        sink.Text() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<gpx version=\"1.1\" creator=\"Kovrin Server\" "
                       "xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                       "<trk><name>" +
                       XmlEscaped(name) + "</name><trkseg>\n";
    }

    void Add(CTextSink& sink, const GpsFixView& fix, const std::string& isoTime) override {
        std::string& out = sink.Text();
        out += "<trkpt lat=\"";
        AppendNumber(out, fix.latitude);
        out += "\" lon=\"";
        AppendNumber(out, fix.longitude);
        out += "\">";
        // An altitude that is not finite leaves the element out, since "nan" is no valid GPX
        // number. When present it must stand before the time, as the schema fixes that order.
        if (std::isfinite(fix.altitude)) {
            out += "<ele>";
            AppendNumber(out, fix.altitude);
            out += "</ele>";
        }
        out += "<time>" + isoTime + "</time></trkpt>\n";
        sink.Flush();
    }

    bool End(CTextSink& sink) override {
        sink.Text() += "</trkseg></trk>\n</gpx>\n";
        return true;
    }
};

} // namespace

std::unique_ptr<CTrackWriter> MakeGpxWriter() {
    return std::make_unique<CGpxWriter>();
}
