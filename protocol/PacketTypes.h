// Packet type numbers of the three links that carry frames.
#pragma once

// Terminal link: a terminal and the internal server.
enum PacketId {
    PACKET_ID_NOP = 0x01,
    PACKET_ID_DISCONNECT = 0x02,
    PACKET_ID_TEXT = 0x04,
    PACKET_ID_ACK = 0x05,
    PACKET_ID_GPS_FIX_LZF = 0x06,
    PACKET_ID_GPS_FIX = 0x07,
    PACKET_ID_RELAYS = 0x08,
    PACKET_ID_IO_ALARM = 0x09,
    PACKET_ID_AUTH = 0x10,
    PACKET_ID_CONFIG = 0x20,
    PACKET_ID_GPRS_CONFIG = 0x21,
    PACKET_ID_FW_STATUS = 0x23,
    PACKET_ID_RS485_CONFIG = 0x24,
    PACKET_ID_GPRS_DATA = 0x25,
    PACKET_ID_ROM_FILE = 0x30,
    PACKET_ID_REBOOT = 0x40,
};

// Codes carried by PACKET_ID_ACK.
enum AckCode {
    ACK_CODE_FIX = 7,
    ACK_CODE_AUTH = 0x10,
};

// Proxy link: the station (client) and a remote proxy server.
enum ProxyCmd {
    CMD_FW_UPLOAD = 1,
    CMD_FW_CANCEL = 2,
    CMD_FW_PROGRESS = 3,
    CMD_FW_UPGRADE = 4,
    CMD_CLIENT_CONNECTED = 7,
    CMD_CLIENT_ADD = 8,
    CMD_CLIENT_REMOVE = 9,
    CMD_CLIENT_DISCONNECT = 10,
    CMD_HELLO = 11,
    CMD_GET_CONFIG = 12,
    CMD_CONFIG = 13,
    CMD_FW_STATUS = 16,
    CMD_CLIENT_REBOOT = 17,
    // A piece of a firmware image the station hands to the proxy server
    // before CMD_FW_UPLOAD; a proxy that does not know it ignores it.
    CMD_FW_IMAGE = 18,
    // Input alarms the proxy server stored, as xProxyAlarm_t records
    // (protocol/ProxyAlarm.h); a station that does not know it ignores it.
    CMD_IO_ALARM = 19,
};

// USB serial link: the station asks, the terminal on the cable answers.
enum UsbId {
    USB_ID_PROBE = 0x00,
    USB_ID_GPRS_GET = 0x02,
    USB_ID_GPRS_CONFIG = 0x03,
    USB_ID_CONFIG_GET = 0x04,
    USB_ID_CONFIG = 0x05,
};
