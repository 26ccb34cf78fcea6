// What the map widget needs to fetch and keep tiles: the server's address in
// the widget's own template form, the disk cache folder of that server and
// the User-Agent the station sends (tile servers' usage policies ask every
// program to name itself).
#pragma once

#include <wx/string.h>

#include <string>

struct CTileSettings;

struct CTileSource {
    // "https://host/#Z/#X/#Y.png"
    std::string repoUri;
    // $XDG_CACHE_HOME/kovrin_server/tiles/<one folder per tile server>
    std::string cacheFolder;
    std::string userAgent;
    wxString attribution;

    // The source the settings name, or false when the track is to be drawn
    // without tiles (switched off, or no usable address).
    static bool FromSettings(const CTileSettings& settings, CTileSource* source);
};

// The widget's template from the setting's: {z}, {x} and {y} become #Z, #X
// and #Y. Empty when the address is not http(s) or lacks one of the three.
std::string TileRepoUri(const wxString& server);
// The name of a server's cache folder: its host and port, readable, and a
// hash of the whole template, so two styles of one host keep apart.
std::string TileCacheFolderName(const std::string& repoUri);
// The station's User-Agent for tile requests.
std::string TileUserAgent();
