/*
 * Turns the tile settings into what the map widget needs: template address, cache folder,
 * User-Agent and credit. FromSettings checks the address through TileRepoUri before deriving
 * anything from it, since the folder name is built from the finished template. When it returns
 * false, the source may be partly changed and is not to be used.
 */
#include "views/TileSource.h"

#include "views/TrackSettings.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>

#ifndef KOVRIN_VERSION
#define KOVRIN_VERSION "0"
#endif

std::string TileRepoUri(const wxString& server) {
    wxString text = server;
    text.Trim(true).Trim(false);
    if (!text.StartsWith("http://") && !text.StartsWith("https://")) {
        return std::string();
    }
    // An address already written with #Z, #X and #Y passes too, as the check below looks only for
    // the widget's form.
    text.Replace("{z}", "#Z");
    text.Replace("{x}", "#X");
    text.Replace("{y}", "#Y");
    if (!text.Contains("#Z") || !text.Contains("#X") || !text.Contains("#Y")) {
        return std::string();
    }
    return text.utf8_string();
}

std::string TileCacheFolderName(const std::string& repoUri) {
    const size_t hostStart = repoUri.find("://") + 3;
    const std::string host = repoUri.substr(hostStart, repoUri.find('/', hostStart) - hostStart);
    std::string name;
    for (char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    // FNV-1a: stable across runs and builds, unlike std::hash.
    uint32_t hash = 2166136261u;
    for (unsigned char c : repoUri) {
        hash = (hash ^ c) * 16777619u;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", hash);
    return name + suffix;
}

std::string TileUserAgent() {
    return std::string("KovrinServer/") + KOVRIN_VERSION + " (GPS tracking control station)";
}

bool CTileSource::FromSettings(const CTileSettings& settings, CTileSource* source) {
    if (!settings.useTiles) {
        return false;
    }
    source->repoUri = TileRepoUri(settings.ServerInUse());
    if (source->repoUri.empty()) {
        return false;
    }
    gchar* folder = g_build_filename(g_get_user_cache_dir(), "kovrin_server", "tiles",
                                     TileCacheFolderName(source->repoUri).c_str(), nullptr);
    source->cacheFolder = folder;
    // The std::string assigned above holds its own copy, so GLib's buffer is released here.
    g_free(folder);
    source->userAgent = TileUserAgent();
    source->attribution = settings.attribution;
    return true;
}
