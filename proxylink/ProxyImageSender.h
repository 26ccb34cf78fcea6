// Hands a firmware image to the proxy server ahead of CMD_FW_UPLOAD: the
// proxy runs the page transfer with the terminal and needs the image the
// operator chose. The pieces go onto the socket's bounded queue as it
// drains, paced by a timer, so a large image never holds the window.
#pragma once

#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSocketClient;

class CProxyImageSender : public wxTimer {
public:
    // Told why, when the image could not be handed over.
    using Failure = std::function<void(const std::string& reason)>;

    CProxyImageSender(CSocketClient& socket, Failure onFailure)
        : m_socket(socket), m_onFailure(std::move(onFailure)) {}

    // Sends image for the slot, then the upload request; replaces an image
    // still being sent.
    void Send(uint32_t slot, std::vector<uint8_t> image);
    bool Busy() const { return m_slot >= 0; }
    void Notify() override;

private:
    void Fail(const std::string& reason);

    CSocketClient& m_socket;
    Failure m_onFailure;
    int64_t m_slot = -1; // -1 while idle
    std::vector<uint8_t> m_image;
    size_t m_sent = 0;
};
