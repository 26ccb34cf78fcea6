// KML 2.2 with a gx:Track, which map programs play back in time. The
// schema wants every <when> before the first <gx:coord>, so the coordinates
// wait in an unnamed temporary file until the times are written.
#include "store/ExportText.h"
#include "store/FixStore.h"
#include "store/TrackWriter.h"

#include <cmath>
#include <cstdio>

namespace {

class CKmlWriter : public CTrackWriter {
public:
    CKmlWriter() : m_coordFile(std::tmpfile()), m_coords(m_coordFile) {}
    ~CKmlWriter() override {
        if (m_coordFile != nullptr) {
            std::fclose(m_coordFile);
        }
    }
    CKmlWriter(const CKmlWriter&) = delete;
    CKmlWriter& operator=(const CKmlWriter&) = delete;

    void Begin(CTextSink& sink, const std::string& name) override {
        const std::string escaped = XmlEscaped(name);
        sink.Text() += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                       "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
                       "<Document><name>" +
                       escaped + "</name>\n<Placemark><name>" + escaped + "</name>\n<gx:Track>\n";
    }

    void Add(CTextSink& sink, const GpsFixView& fix, const std::string& isoTime) override {
        sink.Text() += "<when>" + isoTime + "</when>\n";
        sink.Flush();
        std::string& coord = m_coords.Text();
        coord += "<gx:coord>";
        AppendNumber(coord, fix.longitude);
        coord += ' ';
        AppendNumber(coord, fix.latitude);
        coord += ' ';
        // gx:coord needs three numbers; the track lies on the ground anyway.
        AppendNumber(coord, std::isfinite(fix.altitude) ? fix.altitude : 0.0f);
        coord += "</gx:coord>\n";
        m_coords.Flush();
    }

    bool End(CTextSink& sink) override {
        if (m_coordFile == nullptr) {
            return false;
        }
        m_coords.Flush(true);
        std::rewind(m_coordFile);
        sink.CopyFrom(m_coordFile);
        sink.Text() += "</gx:Track>\n</Placemark>\n</Document>\n</kml>\n";
        return !m_coords.Failed();
    }

private:
    std::FILE* m_coordFile;
    CTextSink m_coords;
};

} // namespace

std::unique_ptr<CTrackWriter> MakeKmlWriter() {
    return std::make_unique<CKmlWriter>();
}
