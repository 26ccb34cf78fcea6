// A freedesktop notification service on the test process's session bus,
// on a connection of its own, as a desktop would run it: it records every
// Notify call and can report a click on one (ActionInvoked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _GDBusConnection;

class CFakeNotifications {
public:
    struct CNotice {
        uint32_t id;
        std::string appName;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        int urgency = -1;
    };

    CFakeNotifications();
    ~CFakeNotifications();
    CFakeNotifications(const CFakeNotifications&) = delete;
    CFakeNotifications& operator=(const CFakeNotifications&) = delete;

    // True once the service's name is taken on the bus (runs the event loop).
    bool WaitUntilServing();
    const std::vector<CNotice>& Notices() const { return m_notices; }
    // What a click on the notification's body sends.
    void Click(uint32_t id);

    // Called by the bus; records the call and answers with a new id.
    uint32_t Record(CNotice notice);
    bool m_serving = false;

private:
    _GDBusConnection* m_bus = nullptr;
    unsigned m_object = 0;
    unsigned m_name = 0;
    std::vector<CNotice> m_notices;
};
