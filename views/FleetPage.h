// The "Fleet" page: every terminal with a stored or live position as a
// marker on the map, labelled with its serial number and coloured by its
// state (online, offline, alarm). Markers follow the fleet model, which
// tells of changes a few times a second however many terminals report, so
// the map is redrawn no more often. Clicking a marker selects its terminal;
// a terminal selected elsewhere is ringed and the map centred on it; "Fit
// fleet" brings every marker into view.
#pragma once

#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CFleetModel;
class CFleetOverlay;
class CTileDownloadBar;
class CTileMap;
class wxButton;
class wxStaticText;
class wxSizer;

class CFleetPage : public wxPanel {
public:
    using SelectHandler = std::function<void(uint32_t serial)>;

    // The model outlives the page.
    CFleetPage(wxWindow* parent, wxWindowID id, CFleetModel& model);
    ~CFleetPage() override;

    // Called when a marker is clicked, with its terminal's serial number.
    void SetSelectHandler(SelectHandler handler);
    // Rings the terminal's marker and centres the map on it.
    void SelectTerminal(uint32_t serial);
    std::optional<uint32_t> SelectedTerminal() const { return m_selected; }
    // Reads the tile settings again: a changed server gets a new map; with
    // tiles off the page says where to switch them on.
    void ApplyTileSettings();

    // Null while tiles are off.
    CTileMap* Map() const { return m_map; }
    const CFleetOverlay& Overlay() const { return *m_overlay; }
    CTileDownloadBar* DownloadBar() const { return m_downloadBar; }
    wxButton* FitButton() const { return m_fitButton; }
    // How often the markers were updated from the model.
    int Updates() const { return m_updates; }

private:
    void ShowFleet();
    // Shows the smallest area that holds every marker.
    void FitFleet();
    void OnMapClick(const wxPoint& pixel);

    CFleetModel& m_model;
    int m_observer = 0;
    std::shared_ptr<CFleetOverlay> m_overlay;
    CTileMap* m_map = nullptr;
    wxStaticText* m_noTiles = nullptr;
    wxButton* m_fitButton = nullptr;
    CTileDownloadBar* m_downloadBar = nullptr;
    wxSizer* m_mapRow = nullptr;
    std::optional<uint32_t> m_selected;
    SelectHandler m_onSelect;
    // The first markers are fitted into the map; later ones leave the view
    // where the operator put it.
    bool m_fitted = false;
    int m_updates = 0;
};
