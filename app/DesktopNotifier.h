// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken to with GIO's
// GDBus: every call is asynchronous on the toolkit's own GLib main loop,
// so the window never waits on the bus. A notification carries a
// "default" action; clicking it hands its terminal's serial number back.
// Without a session bus or a notification service the station logs one
// line and goes on without notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDesktopNotifier {
public:
    // The operator clicked the notification of the terminal with this serial.
    using Clicked = std::function<void(uint32_t serial)>;

    explicit CDesktopNotifier(Clicked clicked);
    ~CDesktopNotifier();
    CDesktopNotifier(const CDesktopNotifier&) = delete;
    CDesktopNotifier& operator=(const CDesktopNotifier&) = delete;

    // GUI thread. Shows a notification about the terminal; sent once the
    // bus is reached.
    void Notify(uint32_t serial, const std::string& summary, const std::string& body);

    struct CState;

private:
    std::shared_ptr<CState> m_state;
};
