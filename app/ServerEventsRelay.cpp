/*
 * Turns server notifications into queued calls, so that work begun on a server thread ends on the
 * GUI thread. An override packs its arguments into a closure, which goes onto m_queue and looks up
 * m_target only when it runs. The device list and report notices carry no data, so each has an
 * atomic flag that folds repeated calls into one queued call. Log lines share the queue but go to
 * the wxWidgets log and need no attached window.
 */
#include "ServerEventsRelay.h"

#include <wx/event.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/time.h>

namespace {
// The record is built by hand because its constructor stamps the present time, while a queued line
// must show the time it was logged.
void ShowLogLine(LogLevel level, const std::string& text, wxLongLong_t timestampMs) {
    wxLogRecordInfo info(nullptr, 0, nullptr, nullptr);
    info.timestampMS = timestampMs;
#if WXWIN_COMPATIBILITY_3_0
    info.timestamp = static_cast<time_t>(timestampMs / 1000);
#endif
    wxLog::OnLog(level == LogLevel::Warning ? wxLOG_Warning : wxLOG_Message,
                 wxString::FromUTF8(text.c_str()), info);
}
} // namespace

void CGuiRelay::Log(LogLevel level, const std::string& text) {
    // Taken before queueing, so a line held up by a busy GUI thread keeps its own time.
    const wxLongLong_t now = wxGetUTCTimeMillis().GetValue();
    if (wxThread::IsMain()) {
        ShowLogLine(level, text, now);
        return;
    }
    m_queue.CallAfter([level, text, now] { ShowLogLine(level, text, now); });
}

void CGuiRelay::Deliver(std::function<void(CServerEvents&)> call) {
    // Queueing is safe from any thread; the call itself runs on the GUI thread.
    m_queue.CallAfter([this, call = std::move(call)] {
        // Read when the call runs, not when it was queued, so no lock is needed: Attach and this
        // test both happen on the GUI thread.
        if (m_target != nullptr) {
            call(*m_target);
        }
    });
}

void CGuiRelay::OnDeviceListChanged() {
    // With three calls before the GUI thread gets round to it, the first finds false and queues a
    // refresh, and the other two find true and return.
    if (m_listRefreshQueued.exchange(true)) {
        return;
    }
    // The flag is cleared even when no window takes the call: a refresh
    // dropped while the window is away must not stop every later one.
    m_queue.CallAfter([this] {
        m_listRefreshQueued = false;
        if (m_target != nullptr) {
            m_target->OnDeviceListChanged();
        }
    });
}

void CGuiRelay::OnLogin(int slot) {
    Deliver([=](CServerEvents& target) { target.OnLogin(slot); });
}

void CGuiRelay::OnConfigStored(int slot, bool hasEntry) {
    Deliver([=](CServerEvents& target) { target.OnConfigStored(slot, hasEntry); });
}

void CGuiRelay::OnRelays(int slot, uint32_t serial, unsigned bits) {
    Deliver([=](CServerEvents& target) { target.OnRelays(slot, serial, bits); });
}

void CGuiRelay::OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                             int runningBank) {
    Deliver([=](CServerEvents& target) {
        target.OnBankStatus(slot, bank, version, buildTime, runningBank);
    });
}

void CGuiRelay::OnUploadProgress(int slot, int percent) {
    Deliver([=](CServerEvents& target) { target.OnUploadProgress(slot, percent); });
}

void CGuiRelay::OnImageComplete(int slot) {
    Deliver([=](CServerEvents& target) { target.OnImageComplete(slot); });
}

// The capture copies the vector, so the caller may reuse its buffer as soon as this returns.
void CGuiRelay::OnRs485Data(int slot, const std::vector<uint8_t>& bytes) {
    Deliver([=](CServerEvents& target) { target.OnRs485Data(slot, bytes); });
}

void CGuiRelay::OnCommandFailed(uint32_t serial, const std::string& text) {
    Deliver([=](CServerEvents& target) { target.OnCommandFailed(serial, text); });
}

void CGuiRelay::OnLinkState(bool connected) {
    Deliver([=](CServerEvents& target) { target.OnLinkState(connected); });
}

void CGuiRelay::OnFixStoreState(bool writable, const std::string& reason) {
    Deliver([=](CServerEvents& target) { target.OnFixStoreState(writable, reason); });
}

void CGuiRelay::OnReportReceived() {
    if (m_reportNoticeQueued.exchange(true)) {
        return;
    }
    m_queue.CallAfter([this] {
        // Cleared before the window is told, so a report arriving during that call queues a fresh
        // notice instead of being lost.
        m_reportNoticeQueued = false;
        if (m_target != nullptr) {
            m_target->OnReportReceived();
        }
    });
}

void CGuiRelay::OnCableConfig(const xDevCfg_t& cfg) {
    Deliver([=](CServerEvents& target) { target.OnCableConfig(cfg); });
}

void CGuiRelay::OnFixesStored(const std::vector<uint32_t>& serials) {
    Deliver([=](CServerEvents& target) { target.OnFixesStored(serials); });
}

void CGuiRelay::OnAlarmsStored(const std::vector<InputAlarm>& alarms) {
    Deliver([=](CServerEvents& target) { target.OnAlarmsStored(alarms); });
}

void CGuiRelay::OnCableGprsConfig(const xGprsCfg_t& cfg) {
    Deliver([=](CServerEvents& target) { target.OnCableGprsConfig(cfg); });
}
