/*
 * Reads map, tile and database settings from a wxConfigBase into plain structs, writes the map and
 * tile ones back, and builds the connection parameters of the fix store. The Load functions accept
 * a null config and then give the defaults, while the Save functions need a real one. Database
 * loading runs from CDatabaseSettings::Load through ToParams to LoadStoreParams, which attaches a
 * callback for the password instead of the password itself. The keyring is asked before the
 * configuration file wherever a password is looked up.
 */
#include "views/TrackSettings.h"

#include "protocol/Log.h"
#include "store/DatabasePassword.h"

#include <wx/confbase.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstring>
#include <utility>

namespace {
const char* const kStaticMapHostKey = "/Maps/StaticMapHost";
const char* const kStaticMapKeyKey = "/Maps/StaticMapKey";
const char* const kUmpMapHostKey = "/Maps/UmpMapHost";
const char* const kDefaultStaticMapHost = "maps.googleapis.com";
const char* const kDefaultUmpMapHost = "mapa.ump.waw.pl";
const char* const kTileServerKey = "/Maps/TileServer";
const char* const kTileAttributionKey = "/Maps/TileAttribution";
const char* const kUseTilesKey = "/Maps/UseTiles";

// The one place where text settings meet a null config, so callers that read only text need no
// check of their own.
wxString ReadText(wxConfigBase* config, const char* key, const char* fallback) {
    if (config == nullptr) {
        return fallback;
    }
    return config->Read(key, fallback);
}

// A host name as a setting; blanks around it are a typing slip.
wxString ReadHost(wxConfigBase* config, const char* key, const char* fallback) {
    // The fallback covers a stored value made only of blanks as well as a missing key, so the
    // result is blank only if the fallback is.
    wxString host = ReadText(config, key, fallback);
    host.Trim(true).Trim(false);
    return host.empty() ? wxString(fallback) : host;
}
// A text setting whose blank value removes the key, so its default applies.
void WriteTextOrRemove(wxConfigBase* config, const char* key, const wxString& value) {
    wxString text = value;
    text.Trim(true).Trim(false);
    if (text.empty()) {
        config->DeleteEntry(key);
    } else {
        config->Write(key, text);
    }
}
// A timeout in seconds, 0 (none) to an hour; anything else keeps the default.
int ReadSeconds(wxConfigBase* config, const char* key, int fallback) {
    // Checked as a long before the cast, so a huge stored number cannot wrap into the valid range.
    // With a fallback of 30, a stored 7200 is logged and gives 30, while 0 is kept as it is.
    const long value = config->ReadLong(key, fallback);
    if (value < 0 || value > 3600) {
        wxLogMessage("%s: %ld is not a number of seconds from 0 to 3600; %d is used", key, value,
                     fallback);
        return fallback;
    }
    return static_cast<int>(value);
}
} // namespace

CMapSettings CMapSettings::Load(wxConfigBase* config) {
    CMapSettings settings;
    settings.staticMapHost = ReadHost(config, kStaticMapHostKey, kDefaultStaticMapHost);
    settings.staticMapKey = ReadText(config, kStaticMapKeyKey, "");
    settings.staticMapKey.Trim(true).Trim(false);
    settings.umpMapHost = ReadHost(config, kUmpMapHostKey, kDefaultUmpMapHost);
    return settings;
}

CDatabaseSettings CDatabaseSettings::Load(wxConfigBase* config) {
    CDatabaseSettings settings;
    settings.host = ReadText(config, "/GpsServer/Database/Host name:", "");
    settings.port = ReadText(config, "/GpsServer/Database/Port:", "");
    settings.database = ReadText(config, "/GpsServer/Database/Database name:", "");
    settings.user = ReadText(config, "/GpsServer/Database/User:", "");
    settings.caFile = ReadText(config, "/GpsServer/Database/CaFile", "");
    settings.caFile.Trim(true).Trim(false);
    // Without a config this is false, the same as when the key is missing.
    settings.sslOnly = config != nullptr && config->ReadBool("/GpsServer/Database/SslOnly", false);
    // ReadSeconds uses the config without a null check, hence this guard. The struct's own initial
    // values serve as fallbacks, so the defaults of 30, 10 and 30 seconds are written down only in
    // the header.
    if (config != nullptr) {
        settings.statementTimeoutS =
            ReadSeconds(config, "/GpsServer/Database/StatementTimeout", settings.statementTimeoutS);
        settings.lockTimeoutS =
            ReadSeconds(config, "/GpsServer/Database/LockTimeout", settings.lockTimeoutS);
        settings.tcpTimeoutS =
            ReadSeconds(config, "/GpsServer/Database/TcpTimeout", settings.tcpTimeoutS);
    }
    // Blanks around the host are a typing slip, not a server name.
    settings.host.Trim(true).Trim(false);
    return settings;
}

DbParams CDatabaseSettings::ToParams(const wxString& password) const {
    DbParams params;
    params.host = host.utf8_string();
    params.port = port.utf8_string();
    params.database = database.utf8_string();
    params.user = user.utf8_string();
    params.password = password.utf8_string();
    params.sslOnly = sslOnly;
    params.caFile = caFile.utf8_string();
    // DbParams counts in milliseconds: 30 s becomes 30000. The one-hour limit in ReadSeconds keeps
    // the product at 3600000 or less, well within an int.
    params.statementTimeoutMs = statementTimeoutS * 1000;
    params.lockTimeoutMs = lockTimeoutS * 1000;
    params.tcpUserTimeoutMs = tcpTimeoutS * 1000;
    return params;
}

void CMapSettings::Save(wxConfigBase* config) const {
    const std::pair<const char*, wxString> entries[] = {{kStaticMapHostKey, staticMapHost},
                                                        {kStaticMapKeyKey, staticMapKey},
                                                        {kUmpMapHostKey, umpMapHost}};
    // Load fills in default hosts, so saving a loaded struct unchanged writes those defaults out
    // as explicit values; only a blank field removes its key.
    for (const auto& [key, value] : entries) {
        WriteTextOrRemove(config, key, value);
    }
}

const char* const CTileSettings::kDefaultServer = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
const char* const CTileSettings::kDefaultAttribution = "\u00a9 OpenStreetMap contributors";

CTileSettings CTileSettings::Load(wxConfigBase* config) {
    CTileSettings settings;
    settings.server = ReadHost(config, kTileServerKey, kDefaultServer);
    settings.attribution = ReadText(config, kTileAttributionKey, "");
    settings.attribution.Trim(true).Trim(false);
    if (settings.attribution.empty()) {
        // The default holds a non-ASCII sign in a narrow string, so it is converted as UTF-8
        // explicitly instead of by the current locale.
        settings.attribution = wxString::FromUTF8(kDefaultAttribution);
    }
    // Tiles are on unless the setting says otherwise, also without a config.
    settings.useTiles = config == nullptr || config->ReadBool(kUseTilesKey, true);
    return settings;
}

void CTileSettings::Save(wxConfigBase* config) const {
    const std::pair<const char*, wxString> entries[] = {{kTileServerKey, server},
                                                        {kTileAttributionKey, attribution}};
    for (const auto& [key, value] : entries) {
        WriteTextOrRemove(config, key, value);
    }
    config->Write(kUseTilesKey, useTiles);
}

wxString CTileSettings::ServerInUse() const {
    wxString fromEnvironment;
    // A variable that is set but empty counts as not set. The override is applied only here and
    // never enters the struct, so Save cannot store it as the setting.
    if (wxGetEnv("KOVRIN_TILE_SERVER", &fromEnvironment) && !fromEnvironment.empty()) {
        return fromEnvironment;
    }
    return server;
}

namespace {
// Any thread: the log line goes through the log sink.
std::string KeyringPasswordOr(const std::string& fromFile) {
    std::string error;
    if (std::optional<std::string> stored = LookupDatabasePassword(&error)) {
        return std::move(*stored);
    }
    // A failed lookup is logged and still falls back to the file's value; a lookup that finds
    // nothing and reports no error falls back silently.
    if (!error.empty()) {
        LogMessage("Keyring: %s", error.c_str());
    }
    return fromFile;
}

// Not trimmed, unlike the hosts and keys, since blanks can be part of a password.
wxString PasswordFromFile(wxConfigBase* config) {
    return ReadText(config, "/GpsServer/Database/Password:", "");
}
} // namespace

// Asks the keyring on the calling thread and waits for its answer; LoadStoreParams puts that off
// until the store connects.
wxString LoadDatabasePassword(wxConfigBase* config) {
    return wxString::FromUTF8(KeyringPasswordOr(PasswordFromFile(config).utf8_string()).c_str());
}

DbParams LoadStoreParams(wxConfigBase* config) {
    const CDatabaseSettings settings = CDatabaseSettings::Load(config);
    DbParams params = settings.ToParams(wxString());
    // Load has trimmed the host, so one made of blanks counts as no server and gets no password
    // source.
    if (!settings.host.empty()) {
        // The file's password is read now and captured by value as a std::string, so the callback
        // touches neither the config nor the settings when it later runs on the connecting thread.
        // The keyring is asked at each call, not here.
        params.passwordSource = [fromFile = PasswordFromFile(config).utf8_string()] {
            return KeyringPasswordOr(fromFile);
        };
    }
    return params;
}

wxString EncodeUrlText(const wxString& text, const char* keep) {
    static const char kHex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxString encoded;
    // Works on bytes, not characters, so a letter outside ASCII gives one escape per UTF-8 byte:
    // U+0142 is C5 82 and becomes %C5%82. With "/" in keep, "a b/c" becomes "a%20b/c".
    for (size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        // strchr also finds the terminating zero of keep, so without the test for 0 a zero byte
        // would pass through unescaped instead of becoming %00.
        if (plain || (c != 0 && std::strchr(keep, c) != nullptr)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The high four bits come first: a slash is 0x2F, which gives 2 and then F.
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}
