// The proxy server's reports to a station, each as the bytes of one whole
// frame, ready to be queued on any number of station connections.
#pragma once

#include "protocol/Records.h"
#include "store/FixStore.h"

#include <cstdint>
#include <vector>

using CFrameBytes = std::vector<uint8_t>;

CFrameBytes EncodeFrame(int type, const void* payload, int length);
CFrameBytes ClientConnectedFrame(int slot, int connectedCount);
CFrameBytes ClientAddFrame(int slot, int totalCount, const xAuthInfo_t& auth);
CFrameBytes ClientRemoveFrame(int slot);
// Sent as a report: the request code says "read", so the copy every
// station sends back is never taken for a write.
CFrameBytes ConfigFrame(int slot, const xDevCfgMsg_t& record);
CFrameBytes FwStatusFrame(int slot, const xFwStatus_t& status);
CFrameBytes FwProgressFrame(int slot, int percent);
// CMD_IO_ALARM frames carrying the alarms, kProxyAlarmsPerFrame at most each.
std::vector<CFrameBytes> AlarmFrames(const std::vector<InputAlarm>& alarms);
