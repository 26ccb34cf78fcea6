// The one way the server's notifications and log lines reach the windows:
// each call, made on a server thread, is queued on the application's event
// loop and delivered on the GUI thread to the attached window, if one is
// still attached by then. The window detaches itself before it goes, so a
// late notification finds nobody instead of a destroyed window.
#pragma once

#include "protocol/Log.h"
#include "server/ServerEvents.h"

#include <atomic>
#include <functional>

class wxEvtHandler;

class CGuiRelay : public CServerEvents {
public:
    // queue runs the delivered calls: the application object.
    explicit CGuiRelay(wxEvtHandler& queue) : m_queue(queue) {}

    // GUI thread. Null detaches; later notifications are dropped.
    void Attach(CServerEvents* target) { m_target = target; }

    // The application's log sink, any thread: the line goes to the toolkit's
    // log (the main window's log pane) with the time it was logged. A line
    // logged on the GUI thread goes there at once; others keep their order
    // with each other and with the notifications.
    void Log(LogLevel level, const std::string& text);

    void OnDeviceListChanged() override;
    void OnLogin(int slot) override;
    void OnConfigStored(int slot, bool hasEntry) override;
    void OnRelays(int slot, uint32_t serial, unsigned bits) override;
    void OnBankStatus(int slot, int bank, unsigned version, uint32_t buildTime,
                      int runningBank) override;
    void OnUploadProgress(int slot, int percent) override;
    void OnImageComplete(int slot) override;
    void OnRs485Data(int slot, const std::vector<uint8_t>& bytes) override;
    void OnCommandFailed(uint32_t serial, const std::string& text) override;
    void OnLinkState(bool connected) override;
    void OnReportReceived() override;
    void OnFixStoreState(bool writable, const std::string& reason) override;
    void OnCableConfig(const xDevCfg_t& cfg) override;
    void OnCableGprsConfig(const xGprsCfg_t& cfg) override;
    void OnFixesStored(const std::vector<uint32_t>& serials) override;
    void OnAlarmsStored(const std::vector<InputAlarm>& alarms) override;

private:
    void Deliver(std::function<void(CServerEvents&)> call);

    wxEvtHandler& m_queue;
    CServerEvents* m_target = nullptr; // GUI thread only
    // One list refresh is queued at a time: a burst of logins costs one rebuild.
    std::atomic<bool> m_listRefreshQueued{false};
    // Likewise one report notice: a burst of reports enables the page once.
    std::atomic<bool> m_reportNoticeQueued{false};
};
