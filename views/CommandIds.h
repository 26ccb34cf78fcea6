// Command identifiers shared by the menus, the toolbar and the popup menus
// of the terminal list and the fix list.
#pragma once

enum CommandId {
    ID_CLOSE = 11,
    ID_ABOUT = 12,
    ID_SETTINGS = 13,
    ID_USB_MODE = 14,
    ID_CONNECT = 15,
    ID_TRACK_VIEW = 16,
    ID_TERMINAL_CONFIG = 17,
    ID_RS485_TEST = 18,
    ID_TERMINAL_STATUS = 19,
    ID_FW_UPGRADE = 21,
    ID_GPS_RECEIVER_STATUS = 24, // terminal list popup only, always disabled
    ID_SERVER_LOG = 25,
    ID_DISCONNECT = 26,
    ID_REBOOT = 27,
    ID_EXPORT_KML = 28,
    ID_REFRESH_TRACK = 29,
    ID_SHOW_ON_MAP = 30,
    ID_SHOW_FIX_ON_MAP = 31,
    ID_PROXY_SOCKET = 33,
    ID_ALARMS = 34,
    ID_FLEET = 38,
    ID_STATUS_BAR = 1006,
    ID_DEV_LIST = 1007,
    ID_FIX_PANEL = 1008,
};
