// Settings the track page reads from the configuration store each time it
// needs them, so a change takes effect at the next load or map link.
#pragma once

#include "store/FixStore.h"

#include <wx/string.h>

class wxConfigBase;

struct CMapSettings {
    // Host of the static map image service ("/maps/api/staticmap").
    wxString staticMapHost;
    // Optional key of the static map service; empty sends none.
    wxString staticMapKey;
    // Host of the UMP-pcPL web map ("/ump-www/").
    wxString umpMapHost;

    static CMapSettings Load(wxConfigBase* config);
    // Writes the settings; a blank host or key removes its key, so the
    // default applies again.
    void Save(wxConfigBase* config) const;
};

// Where the track page's map tiles come from.
struct CTileSettings {
    static const char* const kDefaultServer;
    static const char* const kDefaultAttribution;

    // Address template of one tile, with {z}, {x} and {y} for the zoom level
    // and the tile's column and row.
    wxString server;
    // The credit the tile server asks for, shown on the map.
    wxString attribution;
    // False draws the track on a plain background, without tiles.
    bool useTiles = true;

    static CTileSettings Load(wxConfigBase* config);
    // A blank server or attribution removes its key, so the default applies
    // again.
    void Save(wxConfigBase* config) const;
    // The server the map asks: the environment variable KOVRIN_TILE_SERVER
    // when it is set (tests and offline installations point it elsewhere),
    // otherwise the setting.
    wxString ServerInUse() const;
};

// The four database texts of the preferences (the password is read apart)
// and whether the server must be reached over TLS.
struct CDatabaseSettings {
    wxString host;
    wxString port;
    wxString database;
    wxString user;
    bool sslOnly = false;
    // The CA certificate the server's must be signed by; empty: not checked.
    wxString caFile;
    // Seconds; 0 is no limit (DbParams says what each bounds).
    int statementTimeoutS = 30;
    int lockTimeoutS = 10;
    int tcpTimeoutS = 30;

    static CDatabaseSettings Load(wxConfigBase* config);
    // The fix store's connection settings with this password.
    DbParams ToParams(const wxString& password) const;
};

// The database password: the one the preferences keep in the desktop
// keyring, or, when the keyring holds none, the value of the older
// "/GpsServer/Database/Password:" key.
wxString LoadDatabasePassword(wxConfigBase* config);

// The fix store's connection settings from the preferences. Settings naming
// a server take the password as LoadDatabasePassword finds it, but asked by
// the store's first connection (DbParams::passwordSource), on the thread
// that connects: the keyring may wait for a person to unlock it.
DbParams LoadStoreParams(wxConfigBase* config);

// Percent-encodes every byte of the UTF-8 text except letters, digits and
// "-._~" and the characters in keep, so outside text cannot change an
// address's structure.
wxString EncodeUrlText(const wxString& text, const char* keep = "");
