// Fills the tile cache with the shown area's tiles at the zoom levels around
// the one shown, for operators whose link is too poor to fetch tiles while
// they look. Tiles in the cache already are not asked for again.
#pragma once

#include <functional>
#include <memory>

class CTileMap;
struct CTileTally;

class CTileDownload {
public:
    // Levels fetched above (fewer, larger tiles) and below the one shown.
    static constexpr int kLevelsOut = 2;
    static constexpr int kLevelsIn = 2;

    enum class Outcome { Complete, Cancelled, Failed };
    // Tiles ended so far (fetched or not) of all asked for.
    using ProgressHandler = std::function<void(int ended, int total)>;
    using EndHandler = std::function<void(Outcome outcome, int fetched, int total)>;

    // The map outlives the download.
    CTileDownload(CTileMap& map, ProgressHandler onProgress, EndHandler onEnd);
    // Tiles still on their way are left to the map; they report nowhere.
    ~CTileDownload();
    CTileDownload(const CTileDownload&) = delete;
    CTileDownload& operator=(const CTileDownload&) = delete;

    // Asks for the tiles; false when the map shows no area yet. With every
    // tile in the cache already nothing is asked for and the download has
    // ended at once (Total() is 0, the end handler is not called).
    bool Start();
    // Stops the requests; the end handler follows with Cancelled once
    // every one has reported back.
    void Cancel();

    bool IsRunning() const { return m_ended < m_total; }
    int Total() const { return m_total; }
    int Fetched() const { return m_fetched; }
    int FromZoom() const { return m_fromZoom; }
    int ToZoom() const { return m_toZoom; }

private:
    void OnTileEnd(bool fetched);

    CTileMap& m_map;
    ProgressHandler m_onProgress;
    EndHandler m_onEnd;
    std::shared_ptr<CTileTally> m_tally;
    int m_total = 0;
    int m_ended = 0;
    int m_fetched = 0;
    int m_fromZoom = 0;
    int m_toZoom = 0;
    bool m_cancelled = false;
};
