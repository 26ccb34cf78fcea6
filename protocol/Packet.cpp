/*
 * Writes and parses frames made of five sync bytes, a type byte, a 16-bit length, the payload and
 * a CRC over all but the sync, both numbers low byte first. WritePacket builds a frame for a sink.
 * ParsePacket is called after the caller has stored count new bytes at buffer + rx.got; it finds
 * the sync, waits for the whole frame, checks the CRC, and leaves in rx where the next bytes go
 * and how many are wanted.
 */
#include "Packet.h"

#include "Crc16.h"
#include "FrameDrops.h"
#include "Log.h"

#include <wx/socket.h>

#include <cstring>

void CBufferSink::Write(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    this->bytes.insert(this->bytes.end(), bytes, bytes + count);
}

void CSocketSink::Write(const void* data, size_t count) {
    if (m_socket != nullptr) {
        m_socket->Write(data, static_cast<wxUint32>(count));
    }
}

int WritePacket(int type, const void* payload, int length, CByteSink& sink) {
    const auto wireLength = static_cast<uint16_t>(length);
    if (payload == nullptr || wireLength == 0) {
        return -22;
    }
    uint8_t header[kFrameHeaderSize];
    std::memcpy(header, kFrameSync, sizeof kFrameSync);
    header[5] = static_cast<uint8_t>(type);
    header[6] = static_cast<uint8_t>(wireLength & 0xFF);
    header[7] = static_cast<uint8_t>(wireLength >> 8);

    uint16_t crc = Crc16(0xFFFF, header + 5, 3);
    // Continues from the header's CRC, so the result is the same as one run over type, length and
    // payload, which is how ParsePacket computes it.
    crc = Crc16(crc, payload, wireLength);
    const uint8_t trailer[2] = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};

    sink.Write(header, sizeof header);
    sink.Write(payload, wireLength);
    sink.Write(trailer, sizeof trailer);
    return wireLength + kFrameOverhead;
}

int WritePacket(int type, const void* payload, int length, wxSocketBase* socket) {
    CSocketSink sink(socket);
    return WritePacket(type, payload, length, sink);
}

namespace {

// Every offset where the five sync bytes are fully held is searched, so a
// frame that follows three bytes of noise is not thrown away.
int FindSync(const uint8_t* buffer, int total) {
    for (int i = 0; i + 5 <= total; ++i) {
        if (std::memcmp(buffer + i, kFrameSync, sizeof kFrameSync) == 0) {
            return i;
        }
    }
    return -1;
}

// How many bytes at the end of the held data begin a sync that the next
// read may complete; a frame behind a few bytes of noise would be lost if
// they were dropped.
int SyncStartAtEnd(const uint8_t* buffer, int total) {
    // Tries the longest match first so that no byte of a begun sync is lost. The caller holds at
    // least a whole header, so the start of the comparison stays inside the buffer.
    for (int keep = static_cast<int>(sizeof kFrameSync) - 1; keep > 0; --keep) {
        if (std::memcmp(buffer + total - keep, kFrameSync, static_cast<size_t>(keep)) == 0) {
            return keep;
        }
    }
    return 0;
}

void Restart(PacketRxState* rx) {
    rx->got = 0;
    rx->need = kFrameHeaderSize;
    rx->state = eRX_HUNT;
}

} // namespace

void ParsePacket(uint8_t* buffer, int count, PacketRxState* rx) {
    if (buffer == nullptr || rx == nullptr || count <= 0) {
        return;
    }
    // A reader that asked for more than rx.need must not push us outside
    // the buffer; bytes beyond it were never stored there.
    if (rx->got < 0 || rx->got > kRxBufferSize) {
        Restart(rx);
        return;
    }
    if (rx->state != eRX_HEADER) {
        rx->state = eRX_HUNT; // a frame left in eRX_DONE has been handled
    }
    if (count > kRxBufferSize - rx->got) {
        count = kRxBufferSize - rx->got;
    }
    int total = rx->got + count;

    if (total < kFrameHeaderSize) {
        rx->got = total;
        // A header may arrive in parts: with 8 bytes wanted and 3 received, 5 are still needed.
        rx->need -= count;
        if (rx->need < 1) {
            rx->need = kFrameHeaderSize - total;
        }
        if (CFrameDropCount::OfThisThread() == nullptr) {
            LogMessage("%s", "packet part less than header length..\n");
        }
        return;
    }

    if (rx->state == eRX_HUNT) {
        const int at = FindSync(buffer, total);
        if (at < 0) {
            const int keep = SyncStartAtEnd(buffer, total);
            // If 8 held bytes end with the first two sync bytes, those two move to the front and 6
            // more are asked for.
            std::memmove(buffer, buffer + total - keep, static_cast<size_t>(keep));
            rx->got = keep;
            rx->need = kFrameHeaderSize - keep;
            return;
        }
        if (at > 0) {
            std::memmove(buffer, buffer + at, static_cast<size_t>(total - at));
            total -= at;
        }
        if (total < kFrameHeaderSize) {
            rx->got = total;
            rx->need = kFrameHeaderSize - total;
            return;
        }
        rx->type = buffer[5];
        rx->length = static_cast<uint16_t>(buffer[6] | (buffer[7] << 8));
        // Type and length now stay in rx, so later calls that bring more payload skip the search
        // and the header.
        rx->state = eRX_HEADER;
    }

    if (rx->state == eRX_HEADER) {
        // A damaged header can carry a length that no frame may have; without this test the reader
        // would wait for a payload that is not coming.
        if (rx->length == 0 || rx->length > kMaxPayload) {
            Restart(rx);
            return;
        }
        const int frameSize = rx->length + kFrameOverhead;
        // A payload of 100 bytes makes a frame of 110; with the 8 header bytes held, 102 more are
        // wanted.
        if (total < frameSize) {
            rx->got = total;
            rx->need = frameSize - total;
            return;
        }
        rx->state = eRX_CHECK;
    }

    {
        const uint16_t computed = Crc16(0xFFFF, buffer + 5, rx->length + 3);
        const uint8_t* crcBytes = buffer + kFrameHeaderSize + rx->length;
        const uint16_t received = static_cast<uint16_t>(crcBytes[0] | (crcBytes[1] << 8));
        if (computed != received) {
            if (CFrameDropCount* drops = CFrameDropCount::OfThisThread()) {
                drops->AddCrcError(computed, received);
            } else {
                LogMessage("CRC Error: wCrc1: %X, wCrc2: %X\n", computed, received);
            }
            Restart(rx);
            return;
        }
        rx->payload = buffer + kFrameHeaderSize;
        // The payload still lies in the buffer, but the next bytes will be stored over it, so the
        // caller must use it first. Bytes held beyond this frame are forgotten here, which is why
        // a caller should take no more than rx.need at a time.
        rx->got = 0;
        rx->need = kFrameHeaderSize;
        rx->state = eRX_DONE;
    }
}
