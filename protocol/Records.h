// Every record that travels inside a frame payload, on any of the three
// links. All are packed and little-endian (the station only runs on
// little-endian hosts) and are copied whole to and from payload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

static_assert(sizeof(float) == 4, "wire floats are IEEE 754 single precision");

#pragma pack(push, 1)

// Login record of PACKET_ID_AUTH.
struct xAuthInfo_t {
    uint32_t reserved;
    uint32_t serial;
    uint16_t devType;
    uint16_t fwVersion;  // decimal digits: 123 reads 1.2.3
    char passPhrase[16]; // zero padded, not necessarily terminated
};

// One position fix.
struct xGpsFix_t {
    uint32_t time; // seconds since 1970-01-01 00:00:00 UTC
    float latitude;
    float longitude;
    float altitude;
    float velocity; // knots
    float distance;
};

// One input alarm report record of PACKET_ID_IO_ALARM.
struct xIoAlarm_t {
    uint32_t timeOfWeekMs;
    uint16_t digInputs;
    uint16_t input4;
    uint16_t supplyMv;
    uint16_t input2;
    uint16_t gpsWeek; // kUnknownGpsWeek: time not known
    uint8_t input1;
    uint8_t reserved;
};

constexpr uint16_t kUnknownGpsWeek = 0xFFFF;
// An alarm record's time in whole seconds since 1970 (UTC, from the GPS
// epoch without leap seconds); none when the terminal did not know it.
std::optional<int64_t> AlarmTimeSeconds(const xIoAlarm_t& alarm);

enum RelayRequest : uint16_t { RELAYS_REPORT = 0, RELAYS_SET = 1 };

struct xRelays_t {
    uint16_t request;
    uint16_t bits; // bit 0 = relay 1 .. bit 3 = relay 4
};

// One firmware bank as reported in xFwStatus_t.
struct xFwBank_t {
    uint8_t reserved0[8];
    uint32_t version;
    uint32_t buildTime;
    uint32_t reserved1;
    uint32_t crc;
};

struct xFwStatus_t {
    xFwBank_t bank[2];
    uint32_t runningBank;
};

enum Rs485Request : uint8_t { RS485_READ = 0, RS485_WRITE = 2 };

struct xRs485Cfg_t {
    uint32_t baudRate;
    uint8_t dataBits;
    uint8_t stopBits;
    char parity; // 'N', 'E' or 'O'
    uint8_t request;
};

// Firmware transfer commands carried in xRomFilePkt_t::command.
enum RomFileCommand : uint16_t {
    ROM_CMD_START = 0,
    ROM_CMD_REQUEST_PAGE = 2,
    ROM_CMD_PAGE_DATA = 3,
    ROM_CMD_REWRITE_FLASH = 4,
    ROM_CMD_UNSUPPORTED_5 = 5,
    ROM_CMD_REWRITE_FAILED = 6,
    ROM_CMD_UNSUPPORTED_7 = 7,
    ROM_CMD_IMAGE_CRC_FAILURE = 8,
    ROM_CMD_IMAGE_COMPLETE = 9,
};

constexpr int kFirmwarePageSize = 256;

// Header of every PACKET_ID_ROM_FILE packet; a terminal sends only this.
struct xRomFileHdr_t {
    uint16_t command;
    uint16_t version; // image version, or the terminal's software version
    uint16_t pageCount;
    uint16_t pageNum;
};

// What the station sends in PACKET_ID_ROM_FILE.
struct xRomFilePkt_t {
    xRomFileHdr_t hdr;
    uint8_t data[kFirmwarePageSize];
};

// Terminal configuration record.
struct xDevCfg_t {
    uint32_t tcpPort;
    uint32_t fixSendInterval;
    uint16_t cfg8;
    uint16_t minFixesPerPacket;
    uint16_t gpsFixDecimation;
    char serverName[32];
    uint16_t keepAlivePeriod;
    uint8_t reserved48[12];
    char passPhrase[16];
    int32_t samplingPeriod; // start of the 28-byte input-alarm block
    uint32_t cfg80;
    uint8_t reserved84[4];
    uint16_t an1LowMv;
    uint16_t an1HighMv;
    uint8_t reserved92[4];
    uint16_t an2LowMv;
    uint16_t an2HighMv;
    uint16_t digAlarmMask;
    uint16_t digEnableMask; // end of the input-alarm block
    uint32_t rs485Baud;
    uint8_t rs485Format[4]; // data bits, stop bits, parity, request code
};

enum ConfigRequest : uint16_t { CONFIG_READ = 0, CONFIG_WRITE = 2 };

// xDevCfg_t as it travels on the terminal link and in CMD_CONFIG.
struct xDevCfgMsg_t {
    uint16_t request;
    uint16_t reserved; // echoed back on a write
    xDevCfg_t cfg;
};

// GPRS settings record; a terminal holds six, numbered 0 to 5.
struct xGprsCfg_t {
    uint16_t pin;
    uint16_t puk;
    char user[32];
    char password[32];
    char apn[32];
    char dns[32];
    char balanceCode[8];
    int16_t index140;
    int16_t index142;
};

// PACKET_ID_GPRS_CONFIG payload.
struct xGprsCfgMsg_t {
    xGprsCfg_t cfg;
    uint16_t request;
    int16_t index;
};

// Proxy link payloads.
struct xProxySlotCmd_t { // CMD_FW_UPLOAD, CMD_FW_CANCEL, CMD_FW_UPGRADE, CMD_FW_STATUS request
    uint32_t slot;
    uint8_t reserved[76];
};

struct xProxySlot_t { // CMD_CLIENT_REMOVE, CMD_CLIENT_DISCONNECT, CMD_CLIENT_REBOOT
    uint32_t slot;
};

struct xProxyFwProgress_t { // CMD_FW_PROGRESS
    uint32_t slot;
    uint8_t reserved[20];
    uint32_t percent;
};

struct xProxyClientConnected_t { // CMD_CLIENT_CONNECTED
    uint32_t slot;
    uint32_t connectedCount;
};

struct xProxyClientAdd_t { // CMD_CLIENT_ADD
    uint32_t slot;
    uint32_t totalCount;
    xAuthInfo_t auth;
};

constexpr uint32_t kProxyHelloMagic = 0xFFFFFFFF;

struct xProxyHello_t { // CMD_HELLO
    uint32_t magic;
    char key[32]; // the proxy server's access key, zero-padded; all zero without one
};

struct xProxyGetConfig_t { // CMD_GET_CONFIG
    uint32_t slot;
    uint8_t zero[116];
};

struct xProxyConfig_t { // CMD_CONFIG
    uint32_t slot;
    xDevCfgMsg_t msg;
};

struct xProxyFwStatus_t { // CMD_FW_STATUS from the proxy
    uint32_t slot;
    uint8_t reserved[24];
    xFwStatus_t status;
};

constexpr int kProxyImageChunk = 1024;
// 65535 pages of 256 bytes: the most a transfer can number.
constexpr size_t kProxyMaxImageSize = 65535u * 256u;

struct xProxyFwImageHdr_t { // CMD_FW_IMAGE: this header, then up to kProxyImageChunk bytes
    uint32_t slot;          // the terminal the image is meant for
    uint32_t offset;        // of the first byte carried; 0 starts a new image
    uint32_t imageSize;     // of the whole image
};

#pragma pack(pop)

constexpr int kUsbProbeSize = 32;
constexpr int kUsbConfigGetSize = 116;
constexpr char kUsbProbeAnswer[] = "SIM300X ACK"; // first 11 bytes of the probe's answer
constexpr int kPacketIdRebootSize = 16;

// Sizes and offsets the links depend on.
static_assert(sizeof(xAuthInfo_t) == 28);
static_assert(offsetof(xAuthInfo_t, serial) == 4 && offsetof(xAuthInfo_t, passPhrase) == 12);
static_assert(sizeof(xGpsFix_t) == 24 && offsetof(xGpsFix_t, distance) == 20);
static_assert(sizeof(xIoAlarm_t) == 16 && offsetof(xIoAlarm_t, gpsWeek) == 12 &&
              offsetof(xIoAlarm_t, input1) == 14);
static_assert(sizeof(xRelays_t) == 4 && offsetof(xRelays_t, bits) == 2);
static_assert(sizeof(xFwStatus_t) == 52);
static_assert(offsetof(xFwStatus_t, bank[0].version) == 8 &&
              offsetof(xFwStatus_t, bank[0].buildTime) == 12 &&
              offsetof(xFwStatus_t, bank[0].crc) == 20 &&
              offsetof(xFwStatus_t, bank[1].version) == 32 &&
              offsetof(xFwStatus_t, bank[1].buildTime) == 36 &&
              offsetof(xFwStatus_t, bank[1].crc) == 44 && offsetof(xFwStatus_t, runningBank) == 48);
static_assert(sizeof(xRs485Cfg_t) == 8 && offsetof(xRs485Cfg_t, parity) == 6);
static_assert(sizeof(xRomFileHdr_t) == 8 && sizeof(xRomFilePkt_t) == 264);
static_assert(offsetof(xRomFilePkt_t, data) == 8);
static_assert(sizeof(xDevCfg_t) == 112);
static_assert(offsetof(xDevCfg_t, fixSendInterval) == 4 && offsetof(xDevCfg_t, cfg8) == 8 &&
              offsetof(xDevCfg_t, minFixesPerPacket) == 10 &&
              offsetof(xDevCfg_t, gpsFixDecimation) == 12 &&
              offsetof(xDevCfg_t, serverName) == 14 && offsetof(xDevCfg_t, keepAlivePeriod) == 46 &&
              offsetof(xDevCfg_t, passPhrase) == 60 && offsetof(xDevCfg_t, samplingPeriod) == 76 &&
              offsetof(xDevCfg_t, cfg80) == 80 && offsetof(xDevCfg_t, an1LowMv) == 88 &&
              offsetof(xDevCfg_t, an1HighMv) == 90 && offsetof(xDevCfg_t, an2LowMv) == 96 &&
              offsetof(xDevCfg_t, an2HighMv) == 98 && offsetof(xDevCfg_t, digAlarmMask) == 100 &&
              offsetof(xDevCfg_t, digEnableMask) == 102 && offsetof(xDevCfg_t, rs485Baud) == 104 &&
              offsetof(xDevCfg_t, rs485Format) == 108);
static_assert(sizeof(xDevCfgMsg_t) == 116 && offsetof(xDevCfgMsg_t, cfg) == 4);
static_assert(sizeof(xGprsCfg_t) == 144);
static_assert(offsetof(xGprsCfg_t, user) == 4 && offsetof(xGprsCfg_t, password) == 36 &&
              offsetof(xGprsCfg_t, apn) == 68 && offsetof(xGprsCfg_t, dns) == 100 &&
              offsetof(xGprsCfg_t, balanceCode) == 132 && offsetof(xGprsCfg_t, index140) == 140 &&
              offsetof(xGprsCfg_t, index142) == 142);
static_assert(sizeof(xGprsCfgMsg_t) == 148 && offsetof(xGprsCfgMsg_t, index) == 146);
static_assert(sizeof(xProxySlotCmd_t) == 80 && sizeof(xProxySlot_t) == 4);
static_assert(sizeof(xProxyFwProgress_t) == 28 && offsetof(xProxyFwProgress_t, percent) == 24);
static_assert(sizeof(xProxyClientConnected_t) == 8 && sizeof(xProxyClientAdd_t) == 36);
static_assert(sizeof(xProxyHello_t) == 36 && sizeof(xProxyGetConfig_t) == 120);
static_assert(sizeof(xProxyConfig_t) == 120 && sizeof(xProxyFwStatus_t) == 80);
static_assert(offsetof(xProxyFwStatus_t, status) == 28);
static_assert(sizeof(xProxyFwImageHdr_t) == 12);

// Copies a fixed-size record out of a payload. Returns false, leaving out
// untouched, when the payload is shorter than the record: every handler
// reads its records through this so none can read past a short payload.
template <class Record> bool ReadRecord(const void* payload, size_t length, Record& out) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (payload == nullptr || length < sizeof(Record)) {
        return false;
    }
    std::memcpy(&out, payload, sizeof(Record));
    return true;
}

// Number of whole records of a sequence payload; trailing bytes are ignored.
template <class Record> constexpr size_t RecordCount(size_t length) {
    return length / sizeof(Record);
}

// Reads a zero-padded text field of N bytes: up to the first zero byte or
// N-1 characters, whichever comes first.
template <size_t N> std::string TextField(const char (&field)[N]) {
    size_t len = 0;
    while (len < N - 1 && field[len] != '\0') {
        ++len;
    }
    return std::string(field, len);
}

// Fills a text field: zeroed, at most N-1 characters, last byte zero.
template <size_t N> void SetTextField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// "1.2.3" for version 123.
std::string FormatVersion(unsigned version);
// Six zero-padded digits ("000042"); longer serials keep all their digits.
std::string FormatSerial(uint32_t serial);
// The pass phrase of a login: the 16 bytes up to the first zero byte.
std::string PassPhraseOf(const xAuthInfo_t& auth);
