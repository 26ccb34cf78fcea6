// The proxy server's reports, applied to the terminal registry and told to
// the windows through the same notifications a session uses, so no page
// needs to know which link a report came from. A configuration report is
// answered at once; the proxy relies on that answer. Every payload's length
// is checked before a field is read; a short one is logged and ignored.
#pragma once

#include <cstdint>
#include <functional>

class CClientDeviceCollection;
class CServerEvents;

class CProxyReports {
public:
    // Sends one frame to the proxy; false when it could not be sent.
    using Reply = std::function<bool(int type, const void* payload, int length)>;

    // The answered configuration carries these values.
    static constexpr uint32_t kAnswerFixSendInterval = 120;
    static constexpr uint16_t kAnswerCfg8 = 240;
    static constexpr uint16_t kAnswerMinFixesPerPacket = 24;
    static constexpr uint16_t kAnswerGpsFixDecimation = 5;

    CProxyReports(CClientDeviceCollection& registry, CServerEvents& events, Reply reply)
        : m_registry(registry), m_events(events), m_reply(std::move(reply)) {}

    // One complete frame from the proxy.
    void Handle(int type, const uint8_t* payload, int length);

private:
    void OnFwProgress(const uint8_t* payload, int length);
    void OnClientConnected(const uint8_t* payload, int length);
    void OnClientAdd(const uint8_t* payload, int length);
    void OnClientRemove(const uint8_t* payload, int length);
    void OnConfig(const uint8_t* payload, int length);
    void OnFwStatus(const uint8_t* payload, int length);
    void OnAlarms(const uint8_t* payload, int length);

    CClientDeviceCollection& m_registry;
    CServerEvents& m_events;
    Reply m_reply;
};
