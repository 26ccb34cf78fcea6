/*
 * Asks the map for a band of zoom levels around the shown one and counts the requests as they end,
 * through a tally shared with the map. The last one to end picks the outcome.
 */
#include "views/TileDownload.h"

#include "views/TileMap.h"

#include <algorithm>

CTileDownload::CTileDownload(CTileMap& map, ProgressHandler onProgress, EndHandler onEnd)
    : m_map(map), m_onProgress(std::move(onProgress)), m_onEnd(std::move(onEnd)),
      m_tally(std::make_shared<CTileTally>()) {
    m_tally->onEnd = [this](bool fetched) { OnTileEnd(fetched); };
}

CTileDownload::~CTileDownload() {
    // Requests still under way hold the tally too; without this they would call into a destroyed
    // object.
    m_tally->onEnd = nullptr;
}

bool CTileDownload::Start() {
    CGeoBox area;
    if (!m_map.ShownArea(&area)) {
        return false;
    }
    const int zoom = m_map.Zoom();
    // At zoom 2 this gives max(1, 0) = 1.
    m_fromZoom = std::max(1, zoom - kLevelsOut);
    m_toZoom = std::min(CTileMap::kMaxZoom, zoom + kLevelsIn);
    m_total = m_map.DownloadTiles(area, m_fromZoom, m_toZoom, m_tally);
    return true;
}

void CTileDownload::Cancel() {
    if (IsRunning()) {
        m_cancelled = true;
        m_map.CancelDownloads();
    }
}

void CTileDownload::OnTileEnd(bool fetched) {
    ++m_ended;
    if (fetched) {
        ++m_fetched;
    }
    m_onProgress(m_ended, m_total);
    if (m_ended < m_total) {
        return;
    }
    // A cancel outranks missing tiles, since cancelled requests also count as not fetched.
    Outcome outcome = Outcome::Complete;
    if (m_cancelled) {
        outcome = Outcome::Cancelled;
    } else if (m_fetched < m_total) {
        outcome = Outcome::Failed;
    }
    m_onEnd(outcome, m_fetched, m_total);
}
