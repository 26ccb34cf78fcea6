// Every setting of the station: its key in the configuration store, its type
// and its default. A missing key reads as its default; a value of the wrong
// type or out of range also reads as the default and leaves a log line, so a
// damaged configuration file never stops the station.
#pragma once

#include <wx/config.h>
#include <wx/string.h>

struct CBoolKey {
    const char* path;
    bool defaultValue;
};

struct CLongKey {
    const char* path;
    long defaultValue;
    long minValue;
    long maxValue;
};

struct CTextKey {
    const char* path;
};

namespace ConfigKeys {
constexpr CBoolKey kUsbConnMode{"/UsbConnMode", false};
constexpr CBoolKey kUsbAutodetect{"/UsbAutodetect", false};
// Device names of serial ports 1 to 40, ';'-separated (see UsbPortNames);
// missing: kDefaultUsbPortNames.
constexpr CTextKey kUsbPortNames{"/UsbPortNames"};
constexpr CBoolKey kUseInternalServer{"/GpsServer/UseInternalServer", false};
// 0 (a settings-file value the Preferences do not offer): a free port the
// system picks, named in the log line "GPS server listening on port N...".
constexpr CLongKey kInternalServPort{"/GpsServer/InternalServPort", 1244, 0, 65535};
// Connections from one address that may wait for their login at once.
constexpr CLongKey kPendingLoginsPerAddress{"/GpsServer/PendingLoginsPerAddress", 20, 1, 10000};
// Fixes one packet may carry once expanded (more: kept as a rejected
// packet), and one terminal may send per second (more: read more slowly;
// 0 = no limit).
constexpr CLongKey kMaxFixesPerPacket{"/GpsServer/MaxFixesPerPacket", 500, 1, 100000};
constexpr CLongKey kMaxFixesPerSecond{"/GpsServer/MaxFixesPerSecond", 2000, 0, 10000000};
constexpr CBoolKey kProxyConnAtStartup{"/GpsServer/ProxyConnAtStartup", false};
constexpr CTextKey kProxyName{"/GpsServer/Name"};
// The key a proxy server may ask for in the greeting; empty for none.
constexpr CTextKey kProxyAccessKey{"/GpsServer/AccessKey"};
constexpr CLongKey kProxyPort{"/GpsServer/Port", 3590, 1, 65535};
// After a lost proxy connection, reconnect with growing pauses.
constexpr CBoolKey kProxyReconnect{"/GpsServer/ProxyReconnect", false};
constexpr CTextKey kDbHost{"/GpsServer/Database/Host name:"};
constexpr CTextKey kDbPort{"/GpsServer/Database/Port:"};
constexpr CTextKey kDbName{"/GpsServer/Database/Database name:"};
constexpr CTextKey kDbUser{"/GpsServer/Database/User:"};
constexpr CTextKey kDbPassword{"/GpsServer/Database/Password:"};
// Connect to the database server only over TLS.
constexpr CBoolKey kDbSslOnly{"/GpsServer/Database/SslOnly", false};
// CA certificate the database server's must be signed by; empty: unchecked.
constexpr CTextKey kDbCaFile{"/GpsServer/Database/CaFile"};
// Outer position and client size of the main window.
constexpr CLongKey kFrameX{"/MainFrame/x", 10, -20000, 20000};
constexpr CLongKey kFrameY{"/MainFrame/y", 10, -20000, 20000};
constexpr CLongKey kFrameW{"/MainFrame/w", 700, 1, 20000};
constexpr CLongKey kFrameH{"/MainFrame/h", 520, 1, 20000};
} // namespace ConfigKeys

// A rejected value is logged, or put into *problem when one is given.
bool ReadSetting(wxConfigBase& config, const CBoolKey& key, wxString* problem = nullptr);
long ReadSetting(wxConfigBase& config, const CLongKey& key, wxString* problem = nullptr);
wxString ReadSetting(wxConfigBase& config, const CTextKey& key);
