/*
 * Packs each kind of report into its wire record and frames it through EncodeFrame, which has
 * WritePacket write into a memory buffer. The functions work only on their arguments and return
 * bytes the caller owns, so they need no lock and one result can be queued for many stations.
 */
#include "hub/ProxyFrames.h"

#include "protocol/Packet.h"
#include "protocol/PacketTypes.h"
#include "protocol/ProxyAlarm.h"

#include <cstring>

CFrameBytes EncodeFrame(int type, const void* payload, int length) {
    CBufferSink sink;
    WritePacket(type, payload, length, sink);
    // A plain return would copy here, because a member of a local object is not moved out
    // implicitly.
    return std::move(sink.bytes);
}

CFrameBytes ClientConnectedFrame(int slot, int connectedCount) {
    const xProxyClientConnected_t report = {static_cast<uint32_t>(slot),
                                            static_cast<uint32_t>(connectedCount)};
    return EncodeFrame(CMD_CLIENT_CONNECTED, &report, sizeof report);
}

CFrameBytes ClientAddFrame(int slot, int totalCount, const xAuthInfo_t& auth) {
    // The record holds its own copy of auth, so blanking the pass phrase below leaves the caller's
    // login record intact.
    xProxyClientAdd_t report = {static_cast<uint32_t>(slot), static_cast<uint32_t>(totalCount),
                                auth};
    // Stations have no use for a terminal's secret, and any of them may read this.
    std::memset(report.auth.passPhrase, 0, sizeof report.auth.passPhrase);
    return EncodeFrame(CMD_CLIENT_ADD, &report, sizeof report);
}

CFrameBytes ClientRemoveFrame(int slot) {
    const xProxySlot_t report = {static_cast<uint32_t>(slot)};
    return EncodeFrame(CMD_CLIENT_REMOVE, &report, sizeof report);
}

CFrameBytes ConfigFrame(int slot, const xDevCfgMsg_t& record) {
    xProxyConfig_t report = {static_cast<uint32_t>(slot), record};
    report.msg.request = CONFIG_READ;
    // The pass phrase the terminal logs in with stays here; a station's
    // write that leaves the field zero keeps it (CStationRequests).
    std::memset(report.msg.cfg.passPhrase, 0, sizeof report.msg.cfg.passPhrase);
    return EncodeFrame(CMD_CONFIG, &report, sizeof report);
}

CFrameBytes FwStatusFrame(int slot, const xFwStatus_t& status) {
    xProxyFwStatus_t report = {};
    report.slot = static_cast<uint32_t>(slot);
    report.status = status;
    return EncodeFrame(CMD_FW_STATUS, &report, sizeof report);
}

CFrameBytes FwProgressFrame(int slot, int percent) {
    xProxyFwProgress_t report = {};
    report.slot = static_cast<uint32_t>(slot);
    report.percent = static_cast<uint32_t>(percent);
    return EncodeFrame(CMD_FW_PROGRESS, &report, sizeof report);
}

std::vector<CFrameBytes> AlarmFrames(const std::vector<InputAlarm>& alarms) {
    std::vector<CFrameBytes> frames;
    // Each round takes the next run of alarms in order: with a limit of n, 2n + 1 alarms give
    // frames of n, n and 1. An empty list gives no frame at all, not one without records.
    for (size_t first = 0; first < alarms.size(); first += kProxyAlarmsPerFrame) {
        std::vector<xProxyAlarm_t> records;
        for (size_t i = first; i < alarms.size() && i < first + kProxyAlarmsPerFrame; ++i) {
            const InputAlarm& alarm = alarms[i];
            records.push_back(
                {alarm.serial, static_cast<uint32_t>(alarm.record), alarm.arrivalUs, alarm.report});
        }
        frames.push_back(EncodeFrame(CMD_IO_ALARM, records.data(),
                                     static_cast<int>(records.size() * sizeof(xProxyAlarm_t))));
    }
    return frames;
}
