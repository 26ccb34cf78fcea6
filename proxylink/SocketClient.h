// The proxy link's socket. The GUI thread owns it and must never wait on
// it: reads take only what has arrived, and each frame to send is queued
// whole and written as fast as the socket takes bytes. The queue is
// bounded, so a proxy that stops reading gets its requests refused instead
// of holding the window. (A thread of its own would buy nothing here: the
// link's work is a few small frames, and every report ends on the GUI
// thread anyway.)
#pragma once

#include <wx/socket.h>
#include <wx/timer.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class CSocketClient : public wxSocketClient {
public:
    // Refused beyond this many unsent bytes (a few hundred requests).
    static constexpr size_t kMaxQueued = 64 * 1024;
    static constexpr int kSendFailed = -32; // not connected, queue full or write error

    CSocketClient();
    ~CSocketClient() override;

    // Frames the payload and queues the whole frame. Returns length + 10;
    // -22 and nothing queued when data is null or length is 0;
    // kSendFailed when the frame cannot go out.
    int SendPacket(int type, const void* data, int length);
    // Reads what has arrived, at most size bytes; 0 when nothing has.
    // readError is set when the socket reported a failure.
    size_t ReadAvailable(uint8_t* buffer, size_t size, bool& readError);
    // Forgets unsent bytes, for a connection that ends.
    void DropQueue();
    size_t QueuedBytes() const { return m_queue.size(); }

private:
    // The socket stays non-blocking: a wait-for-all transfer would hold the
    // window for up to the socket's timeout. Requests go through SendPacket.
    using wxSocketClient::SetFlags;

    // Retries the rest of the queue while the socket cannot take it.
    class CFlushTimer : public wxTimer {
    public:
        explicit CFlushTimer(CSocketClient& socket) : m_socket(socket) {}
        void Notify() override { m_socket.Flush(); }

    private:
        CSocketClient& m_socket;
    };

    // Writes what the socket takes now; false on a write error.
    bool Flush();

    std::vector<uint8_t> m_queue;
    CFlushTimer m_flushTimer{*this};
};
