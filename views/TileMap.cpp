#include "views/TileMap.h"

#include "views/MapOverlay.h"

#include <libsoup/soup.h>
#include <osm-gps-map.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSingleFixZoom = 15;
// A press and release this far apart or less are a click, not a drag.
constexpr int kClickSlop = 3;
constexpr guint kWindDownCheckMs = 20;

OsmGpsMap* AsMap(void* widget) {
    return OSM_GPS_MAP(widget);
}

int TilesQueuedOf(GtkWidget* map) {
    gint queued = 0;
    g_object_get(map, "tiles-queued", &queued, nullptr);
    return queued;
}

// Destroying the widget while a download is queued lets the download's
// callback run on the freed widget later: cancelled requests report back
// from the event loop, not at once. So a closed page's widget is held here,
// off any window, until every request it queued has reported back.
std::vector<GtkWidget*>& WindingDown() {
    static std::vector<GtkWidget*> maps;
    return maps;
}
guint s_windDownTimer = 0;

size_t s_releasing = 0;

gboolean ReleaseMap(gpointer map) {
    g_object_unref(map);
    --s_releasing;
    return G_SOURCE_REMOVE;
}

gboolean ReleaseFinishedMaps(gpointer) {
    std::vector<GtkWidget*>& maps = WindingDown();
    for (auto it = maps.begin(); it != maps.end();) {
        if (TilesQueuedOf(*it) == 0) {
            // The last tile in may have queued a redraw on the idle queue;
            // the release waits behind everything idle, so that runs first.
            ++s_releasing;
            g_idle_add_full(G_PRIORITY_LOW, ReleaseMap, *it, nullptr);
            it = maps.erase(it);
        } else {
            // A tile that arrived just before the first cancel may have
            // queued a redraw that asked for more: cancel those too.
            osm_gps_map_download_cancel_all(OSM_GPS_MAP(*it));
            ++it;
        }
    }
    if (maps.empty()) {
        s_windDownTimer = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void WindDown(GtkWidget* map) {
    g_object_set(map, "auto-download", FALSE, nullptr);
    osm_gps_map_download_cancel_all(OSM_GPS_MAP(map));
    WindingDown().push_back(map);
    if (s_windDownTimer == 0) {
        s_windDownTimer = g_timeout_add(kWindDownCheckMs, ReleaseFinishedMaps, nullptr);
    }
}

// The widget (1.2) copes safely with a tile that came and with a cancelled
// request only. A failed request it tries to send again from its completion
// callback, which libsoup refuses there: the request then stays counted as
// queued forever with its message freed, and the tile is never asked for
// again. A 404 it remembers under a key it frees at once. A body that is no
// image it stores in the cache and asks for again after every redraw. So
// every download that did not bring an image is made to end as cancelled,
// before the widget's callback sees it: the tile stays a plain square and is
// asked for again at the next redraw that needs it.
bool IsImage(SoupMessageBody* body) {
    if (body == nullptr || body->length == 0) {
        return false;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(body->data),
                                static_cast<gsize>(body->length), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    const bool image = written && closed && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_object_unref(loader);
    return image;
}

void OnTileFinished(SoupMessage* message, gpointer) {
    if (message->status_code == SOUP_STATUS_CANCELLED ||
        (SOUP_STATUS_IS_SUCCESSFUL(message->status_code) && IsImage(message->response_body))) {
        return;
    }
    soup_message_set_status(message, SOUP_STATUS_CANCELLED);
}

// The tally of the download whose requests are being queued now: the widget
// queues them all at once, from DownloadTiles.
std::shared_ptr<CTileTally>* s_downloadTally = nullptr;
int s_downloadRequests = 0;

// Runs after OnTileFinished: anything but a tile has ended as cancelled.
void OnDownloadedTileFinished(SoupMessage* message, gpointer tally) {
    g_signal_handlers_disconnect_by_data(message, tally);
    const auto& onEnd = (*static_cast<std::shared_ptr<CTileTally>*>(tally))->onEnd;
    if (onEnd) {
        onEnd(message->status_code != SOUP_STATUS_CANCELLED);
    }
}

void ForgetTally(gpointer tally, GClosure*) {
    delete static_cast<std::shared_ptr<CTileTally>*>(tally);
}

gboolean OnRequestQueued(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count >= 2) {
        GObject* message = static_cast<GObject*>(g_value_get_object(&values[1]));
        g_signal_connect(message, "finished", G_CALLBACK(OnTileFinished), nullptr);
        if (s_downloadTally != nullptr) {
            ++s_downloadRequests;
            g_signal_connect_data(message, "finished", G_CALLBACK(OnDownloadedTileFinished),
                                  new std::shared_ptr<CTileTally>(*s_downloadTally), ForgetTally,
                                  GConnectFlags(0));
        }
    }
    return TRUE; // stay installed
}

// The widgets' libsoup sessions are their own; every request any session
// queues passes this hook. The map widgets are the only libsoup users here.
void GuardTileDownloads() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    g_type_class_unref(g_type_class_ref(SOUP_TYPE_SESSION));
    g_signal_add_emission_hook(g_signal_lookup("request-queued", SOUP_TYPE_SESSION), 0,
                               OnRequestQueued, nullptr, nullptr);
}

// The widget reports every tile it cannot get as a warning on stderr; a
// missing tile is an everyday event here, shown as a plain square.
void QuietLibraryLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
        wxLogMessage("Map: %s", message);
    }
}
guint s_logHandler = 0;

void RouteLibraryLog() {
    // The widget installs its own handler each time one is made; the
    // newest handler of a domain wins.
    if (s_logHandler != 0) {
        g_log_remove_handler("OsmGpsMap", s_logHandler);
    }
    s_logHandler = g_log_set_handler("OsmGpsMap", G_LOG_LEVEL_MASK, QuietLibraryLog, nullptr);
}

} // namespace

CTileMap::CTileMap(wxWindow* parent, wxWindowID id, const CTileSource& source) : m_source(source) {
    GuardTileDownloads();
    GtkWidget* map = GTK_WIDGET(g_object_new(OSM_TYPE_GPS_MAP, "repo-uri", m_source.repoUri.c_str(),
                                             "tile-cache", m_source.cacheFolder.c_str(),
                                             "user-agent", m_source.userAgent.c_str(), "max-zoom",
                                             kMaxZoom, "auto-download", FALSE, nullptr));
    // The widget asks for no tile until its source is set, and takes the
    // address only as a source of its own ("the last") once it is built.
    g_object_set(map, "map-source", static_cast<int>(OSM_GPS_MAP_SOURCE_LAST), nullptr);
    RouteLibraryLog();
    m_map = map;
    g_signal_connect_after(map, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect_after(map, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    g_signal_connect(map, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(map, "button-release-event", G_CALLBACK(OnButtonRelease), this);

    // The page's window owns the box; the map inside can be taken out of it
    // and outlive the page (see the destructor).
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), map);
    gtk_widget_show_all(box);
    Create(parent, id, box);
}

CTileMap::~CTileMap() {
    auto* map = static_cast<GtkWidget*>(m_map);
    g_signal_handlers_disconnect_by_data(map, this);
    g_object_ref(map);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(map)), map);
    WindDown(map);
}

size_t CTileMap::MapsWindingDown() {
    return WindingDown().size() + s_releasing;
}

void SetCairoColour(cairo_t* cr, const wxColour& colour, double alpha) {
    cairo_set_source_rgba(cr, colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0,
                          alpha);
}

void CTileMap::SetOverlay(std::shared_ptr<const CMapOverlay> overlay) {
    m_overlay = std::move(overlay);
    Redraw();
}

void CTileMap::Redraw() {
    gtk_widget_queue_draw(static_cast<GtkWidget*>(m_map));
}

bool CTileMap::HasSize() const {
    GtkAllocation allocation;
    gtk_widget_get_allocation(static_cast<GtkWidget*>(m_map), &allocation);
    return allocation.width > 1 && allocation.height > 1;
}

void CTileMap::StartDownloading() {
    // Tiles are fetched from the first area shown on: the world view the
    // widget starts with would cost requests nobody looks at, and its tiles,
    // many levels above the area's, are what the widget would magnify while
    // the area's own arrive (which it cannot do past eight levels). The
    // switch comes before the move, which may redraw at once.
    g_object_set(m_map, "auto-download", TRUE, nullptr);
    m_showsArea = true;
}

void CTileMap::ShowArea(const CGeoBox& area) {
    if (!HasSize()) {
        m_pendingArea = area;
        return;
    }
    m_pendingArea.reset();
    StartDownloading();
    OsmGpsMap* map = AsMap(m_map);
    if (area.north - area.south < 1e-5 && area.east - area.west < 1e-5) {
        osm_gps_map_set_center_and_zoom(map, static_cast<float>(area.south),
                                        static_cast<float>(area.west), kSingleFixZoom);
    } else {
        osm_gps_map_zoom_fit_bbox(map, static_cast<float>(area.north),
                                  static_cast<float>(area.south), static_cast<float>(area.west),
                                  static_cast<float>(area.east));
    }
    osm_gps_map_map_redraw_idle(map);
}

void CTileMap::CenterOn(const CGeoPoint& point) {
    if (!HasSize() || m_pendingArea) {
        // Not shown yet: the point is the area to show.
        ShowArea({point.latitude, point.latitude, point.longitude, point.longitude});
        return;
    }
    StartDownloading();
    osm_gps_map_set_center(AsMap(m_map), static_cast<float>(point.latitude),
                           static_cast<float>(point.longitude));
}

bool CTileMap::ShownArea(CGeoBox* area) const {
    if (!m_showsArea) {
        return false;
    }
    OsmGpsMapPoint northWest{}, southEast{};
    osm_gps_map_get_bbox(AsMap(m_map), &northWest, &southEast);
    float north = 0, west = 0, south = 0, east = 0;
    osm_gps_map_point_get_degrees(&northWest, &north, &west);
    osm_gps_map_point_get_degrees(&southEast, &south, &east);
    *area = CGeoBox{south, north, west, east};
    return true;
}

void CTileMap::SetClickHandler(std::function<void(const wxPoint&)> handler) {
    m_onClick = std::move(handler);
}

int CTileMap::DownloadTiles(const CGeoBox& area, int fromZoom, int toZoom,
                            const std::shared_ptr<CTileTally>& tally) {
    std::shared_ptr<CTileTally> listening = tally;
    s_downloadTally = &listening;
    s_downloadRequests = 0;
    OsmGpsMapPoint northWest{}, southEast{};
    osm_gps_map_point_set_degrees(&northWest, static_cast<float>(area.north),
                                  static_cast<float>(area.west));
    osm_gps_map_point_set_degrees(&southEast, static_cast<float>(area.south),
                                  static_cast<float>(area.east));
    osm_gps_map_download_maps(AsMap(m_map), &northWest, &southEast, fromZoom, toZoom);
    s_downloadTally = nullptr;
    return s_downloadRequests;
}

void CTileMap::CancelDownloads() {
    osm_gps_map_download_cancel_all(AsMap(m_map));
    // The cancelled tiles of the view are asked for again by the redraw.
    osm_gps_map_map_redraw_idle(AsMap(m_map));
}

int CTileMap::Zoom() const {
    gint zoom = 0;
    g_object_get(m_map, "zoom", &zoom, nullptr);
    return zoom;
}

int CTileMap::TilesQueued() const {
    return TilesQueuedOf(static_cast<GtkWidget*>(m_map));
}

wxColour CTileMap::PixelAt(const wxPoint& point) const {
    // One pixel drawn on its own: tests poll this while tiles arrive, and a
    // whole picture each time would keep the event loop from its idle work.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -point.x, -point.y);
    gtk_widget_draw(static_cast<GtkWidget*>(m_map), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint32_t pixel =
        *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
    return wxColour((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

wxSize CTileMap::MapSize() const {
    GtkAllocation allocation;
    gtk_widget_get_allocation(static_cast<GtkWidget*>(m_map), &allocation);
    return wxSize(allocation.width, allocation.height);
}

wxPoint CTileMap::ScreenPixel(const CGeoPoint& point) const {
    OsmGpsMapPoint geographic{};
    osm_gps_map_point_set_degrees(&geographic, static_cast<float>(point.latitude),
                                  static_cast<float>(point.longitude));
    gint x = 0, y = 0;
    osm_gps_map_convert_geographic_to_screen(AsMap(m_map), &geographic, &x, &y);
    return wxPoint(x, y);
}

wxPoint CTileMap::WorldPixel(const CGeoPoint& point, int zoom) {
    // Spherical Mercator of 256-pixel tiles, as the widget draws them.
    const double half = 128.0 * static_cast<double>(1 << zoom);
    const double latitude = point.latitude * M_PI / 180.0;
    const double longitude = point.longitude * M_PI / 180.0;
    return wxPoint(static_cast<int>(longitude * half / M_PI + half),
                   static_cast<int>(half - std::atanh(std::sin(latitude)) * half / M_PI));
}

wxPoint CTileMap::ScreenOrigin() const {
    gint x = 0, y = 0;
    g_object_get(m_map, "map-x", &x, "map-y", &y, nullptr);
    return wxPoint(x, y);
}

void CTileMap::DrawCredit(cairo_t* cr) const {
    // The tiles' credit, bottom right, on a light band so it reads on any tile.
    const wxSize size = MapSize();
    const wxScopedCharBuffer credit = m_source.attribution.utf8_str();
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11.0);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, credit.data(), &extents);
    const double padding = 3.0;
    const double x = size.x - extents.x_advance - 2 * padding;
    const double y = size.y - extents.height - 2 * padding;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_rectangle(cr, x, y, extents.x_advance + 2 * padding, extents.height + 2 * padding);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_move_to(cr, x + padding, y + padding - extents.y_bearing);
    cairo_show_text(cr, credit.data());
}

int CTileMap::OnDraw(void*, cairo_t* cr, void* self) {
    const auto* tileMap = static_cast<const CTileMap*>(self);
    cairo_save(cr);
    if (tileMap->m_overlay != nullptr) {
        tileMap->m_overlay->Draw(cr, *tileMap);
    }
    cairo_restore(cr);
    cairo_save(cr);
    tileMap->DrawCredit(cr);
    cairo_restore(cr);
    return FALSE;
}

void CTileMap::OnSizeAllocate(void*, void*, void* self) {
    auto* tileMap = static_cast<CTileMap*>(self);
    if (tileMap->m_pendingArea && tileMap->HasSize()) {
        tileMap->ShowArea(*tileMap->m_pendingArea);
    }
}

int CTileMap::OnButtonPress(void*, void* event, void* self) {
    const auto* button = static_cast<GdkEventButton*>(event);
    auto* tileMap = static_cast<CTileMap*>(self);
    if (button->type == GDK_BUTTON_PRESS && button->button == 1) {
        tileMap->m_pressedAt = wxPoint(static_cast<int>(button->x), static_cast<int>(button->y));
    } else {
        tileMap->m_pressedAt.reset();
    }
    return FALSE; // the widget drags from here
}

int CTileMap::OnButtonRelease(void*, void* event, void* self) {
    const auto* button = static_cast<GdkEventButton*>(event);
    auto* tileMap = static_cast<CTileMap*>(self);
    const wxPoint released(static_cast<int>(button->x), static_cast<int>(button->y));
    if (button->button == 1 && tileMap->m_pressedAt &&
        std::abs(released.x - tileMap->m_pressedAt->x) <= kClickSlop &&
        std::abs(released.y - tileMap->m_pressedAt->y) <= kClickSlop && tileMap->m_onClick) {
        tileMap->m_onClick(released);
    }
    tileMap->m_pressedAt.reset();
    return FALSE;
}
