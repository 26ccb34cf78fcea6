/*
 * Shows the fleet on a map, or a note in its place when tiles are off, and hands a clicked
 * terminal to the select handler. Each notice of the model runs ShowFleet, which turns the entries
 * with a fix into a new list of markers. The overlay belongs to the page and is shared with the
 * map, so markers and selection outlast a change of map. m_fitted lets the first markers place a
 * new map once and leaves the view alone on later updates.
 */
#include "views/FleetPage.h"

#include "views/FleetModel.h"
#include "views/FleetOverlay.h"
#include "views/TileDownloadBar.h"
#include "views/TileMap.h"
#include "views/TileSource.h"
#include "views/TrackSettings.h"

#include <wx/button.h>
#include <wx/confbase.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
EMarkerState StateOf(const CFleetTerminal& terminal) {
    // Tested first, so a terminal with an alarm shows as Alarm whether online or not.
    if (terminal.alarm) {
        return EMarkerState::Alarm;
    }
    return terminal.online ? EMarkerState::Online : EMarkerState::Offline;
}
} // namespace

CFleetPage::CFleetPage(wxWindow* parent, wxWindowID id, CFleetModel& model)
    : wxPanel(parent, id), m_model(model), m_overlay(std::make_shared<CFleetOverlay>()) {
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    auto* actions = new wxBoxSizer(wxHORIZONTAL);
    m_fitButton = new wxButton(this, wxID_ANY, _("Fit fleet"));
    m_fitButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { FitFleet(); });
    actions->Add(m_fitButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    m_downloadBar = new CTileDownloadBar(this, wxID_ANY);
    actions->Add(m_downloadBar, 1, wxALIGN_CENTER_VERTICAL);
    vertical->Add(actions, 0, wxEXPAND | wxALL, 3);
    m_mapRow = new wxBoxSizer(wxVERTICAL);
    vertical->Add(m_mapRow, 1, wxEXPAND | wxALL, 3);
    SetSizer(vertical);
    // Needs the button, the download bar and the map row made above.
    ApplyTileSettings();
    m_observer = m_model.Observe([this](const std::set<uint32_t>&) { ShowFleet(); });
    ShowFleet();
}

CFleetPage::~CFleetPage() {
    // The observer holds this page, so it must go before the page does; the model must outlive the
    // page.
    m_model.Unobserve(m_observer);
}

void CFleetPage::SetSelectHandler(SelectHandler handler) {
    m_onSelect = std::move(handler);
}

void CFleetPage::ApplyTileSettings() {
    CTileSource source;
    const bool tiles = CTileSource::FromSettings(CTileSettings::Load(wxConfigBase::Get()), &source);
    // The same source keeps its map, and with it the place and zoom the user chose.
    if (tiles && m_map != nullptr && m_map->Shows(source)) {
        return;
    }
    // The bar lets go of the map first, as Clear(true) destroys the row's windows; the pointers to
    // them are reset right after.
    m_downloadBar->SetMap(nullptr);
    m_mapRow->Clear(true);
    m_map = nullptr;
    m_noTiles = nullptr;
    if (tiles) {
        m_map = new CTileMap(this, wxID_ANY, source);
        m_map->SetOverlay(m_overlay);
        m_map->SetClickHandler([this](const wxPoint& pixel) { OnMapClick(pixel); });
        m_mapRow->Add(m_map, 1, wxEXPAND);
        m_downloadBar->SetMap(m_map);
        // A new map has no chosen view yet, so ShowFleet below fits it to the fleet.
        m_fitted = false;
    } else {
        m_noTiles = new wxStaticText(
            this, wxID_ANY,
            _("The fleet is shown on map tiles: switch them on in Preferences, \"General\"."));
        m_mapRow->Add(m_noTiles, 0, wxALL, 12);
    }
    m_fitButton->Enable(m_map != nullptr);
    ShowFleet();
    Layout();
}

void CFleetPage::ShowFleet() {
    ++m_updates;
    std::vector<CFleetMarker> markers;
    markers.reserve(m_model.Terminals().size());
    for (const CFleetTerminal& terminal : m_model.Terminals()) {
        if (terminal.hasFix) {
            markers.push_back(
                {terminal.serial, {terminal.latitude, terminal.longitude}, StateOf(terminal)});
        }
    }
    m_overlay->SetMarkers(std::move(markers));
    if (m_map == nullptr) {
        return;
    }
    CGeoBox area;
    // Marked as fitted only when there are markers: an empty fleet leaves the fit to the first fix
    // that arrives.
    if (!m_fitted && m_overlay->Bounds(&area)) {
        m_fitted = true;
        m_map->ShowArea(area);
    }
    m_map->Redraw();
}

void CFleetPage::FitFleet() {
    CGeoBox area;
    if (m_map != nullptr && m_overlay->Bounds(&area)) {
        m_fitted = true;
        m_map->ShowArea(area);
        m_map->Redraw();
    }
}

void CFleetPage::SelectTerminal(uint32_t serial) {
    m_selected = serial;
    // Set before the test for a map, so that a map made later shows the ring too.
    m_overlay->SetSelected(serial);
    if (m_map == nullptr) {
        return;
    }
    if (const CFleetMarker* marker = m_overlay->Find(serial)) {
        // Centring counts as placing the view, or the next ShowFleet could fit the fleet and move
        // away from the terminal. Without a marker the view stays put.
        m_fitted = true;
        m_map->CenterOn(marker->position);
    }
    m_map->Redraw();
}

void CFleetPage::OnMapClick(const wxPoint& pixel) {
    // The map is there, since clicks come only from its own handler.
    const std::optional<uint32_t> serial = m_overlay->MarkerAt(*m_map, pixel);
    if (!serial) {
        return;
    }
    m_selected = serial;
    m_overlay->SetSelected(serial);
    m_map->Redraw();
    // Called last, when the selection is already set and drawn. Unlike SelectTerminal, a click
    // does not centre the map.
    if (m_onSelect) {
        m_onSelect(*serial);
    }
}
