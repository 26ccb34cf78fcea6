// The frame shared by every link: five sync bytes, a type byte, a 16-bit
// payload length, the payload and a CRC-16 over type, length and payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class wxSocketBase;

constexpr uint8_t kFrameSync[5] = {0xA0, 0x14, 0xFA, 0xE7, 0x28};
constexpr int kFrameHeaderSize = 8;
constexpr int kFrameOverhead = 10; // header and CRC
constexpr int kRxBufferSize = 1500; // every link's receive buffer
constexpr int kMaxPayload = kRxBufferSize - kFrameOverhead;

// Where WritePacket puts a frame's bytes: a socket, the serial link or a
// test buffer.
class CByteSink {
public:
    virtual ~CByteSink() = default;
    virtual void Write(const void* data, size_t count) = 0;
};

// Collects written bytes; used by tests and by anything that batches frames.
class CBufferSink : public CByteSink {
public:
    void Write(const void* data, size_t count) override;
    std::vector<uint8_t> bytes;
};

// Writes to a toolkit socket; write failures show in the socket's error flag.
class CSocketSink : public CByteSink {
public:
    explicit CSocketSink(wxSocketBase* socket) : m_socket(socket) {}
    void Write(const void* data, size_t count) override;

private:
    wxSocketBase* m_socket;
};

// Writes one frame as three writes (header, payload, CRC). Returns
// length + 10, or -22 when payload is null or length is 0 (nothing written).
// Only the low byte of type and the low 16 bits of length are sent.
int WritePacket(int type, const void* payload, int length, CByteSink& sink);
int WritePacket(int type, const void* payload, int length, wxSocketBase* socket);

enum RxState { eRX_HUNT = 0, eRX_HEADER = 1, eRX_CHECK = 2, eRX_DONE = 3 };

// Reassembly state of one link; the link owns a kRxBufferSize buffer.
struct PacketRxState {
    int type = 0;
    uint16_t length = 0;
    int got = 0; // bytes held at the start of the buffer
    int need = kFrameHeaderSize; // bytes the next read asks for
    int state = eRX_HUNT;
    uint8_t* payload = nullptr; // valid in eRX_DONE
};

// Takes the count bytes the last read placed at buffer + rx.got. A reader
// reads at most rx.need bytes, calls this, handles the frame when the state
// is eRX_DONE and then sets the state back to eRX_HUNT. The buffer must be
// kRxBufferSize bytes; nothing outside it is ever read or written.
void ParsePacket(uint8_t* buffer, int count, PacketRxState* rx);
