// Wire formats between the simulated handset and its host-side peers.
//
// A simulator serves one directory (TESSARY_SIM=DIR). In it:
//
//   DIR/control.sock   device setup and test queries (text lines, below)
//   DIR/COM<n>.sock    the handset's serial function on COM n (binary frames, below);
//                      present only while that function is on the bus
//   DIR/<name>.sock    a DFU-capable USB function (binary frames, below), named by DFU-LIST
//
// This header is the only thing the simulator shares with Trelink, the device-setup
// backend and the DFU engine. It holds no behaviour beyond packing and unpacking frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simwire {

// ---------------------------------------------------------------------------------------
// Binary frames (serial and DFU sockets): [type:u8][length:u16 little-endian][payload]
// ---------------------------------------------------------------------------------------
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxPayload = 0xFFFF;

// Serial socket frame types.
enum SerialFrame : std::uint8_t {
    kSerialData = 0x01,       // both ways: line bytes
    kSerialHostLines = 0x02,  // host -> device: 1 byte, full DTR/RTS state (kLineDtr | kLineRts)
    kSerialDeviceLines = 0x03,// device -> host: 1 byte, full CTS/DSR/RI/DCD state
    kSerialBaud = 0x04,       // host -> device: u32 LE baud rate, sent after connecting
};

// Host-driven lines.
constexpr std::uint8_t kLineDtr = 0x01;
constexpr std::uint8_t kLineRts = 0x02;
// Device-driven lines: the same bit values as the serial API's modem-status masks.
constexpr std::uint8_t kLineCts = 0x10;
constexpr std::uint8_t kLineDsr = 0x20;
constexpr std::uint8_t kLineRi = 0x40;
constexpr std::uint8_t kLineDcd = 0x80;

// Protocol of a serial socket:
//  - the host connects; the device at once sends kSerialDeviceLines with its line state;
//  - the host sends kSerialBaud and kSerialHostLines (DTR and RTS low) right after;
//  - then data flows both ways; each change of DTR or RTS is one kSerialHostLines frame,
//    so a pulse is two frames, in order, interleaved with data exactly as issued;
//  - the device closing the connection is the function leaving the bus (the host sees EOF).

// DFU socket frame types.
enum DfuFrame : std::uint8_t {
    kDfuControl = 0x01,       // host -> device: a USB control transfer
    kDfuReset = 0x02,         // host -> device: USB port reset (no payload)
    kDfuControlResult = 0x81, // device -> host: i32 LE result, then IN data
    kDfuResetResult = 0x82,   // device -> host: i32 LE result
};

// kDfuControl payload: bmRequestType u8, bRequest u8, wValue u16 LE, wIndex u16 LE,
// wLength u16 LE, then wLength data bytes when bmRequestType bit 7 is 0 (host to device).
// kDfuControlResult: i32 result (bytes transferred when >= 0, else a libusb-style error
// code: kUsbErrorPipe for a stall, kUsbErrorNoDevice when the device has gone), then the
// data of an IN transfer (device to host). The device answers every control frame with
// exactly one result frame. Standard GET_DESCRIPTOR (device 0x01, configuration 0x02)
// is answered like a real device, so the host finds the DFU functional descriptor.
constexpr std::int32_t kUsbErrorIo = -1;
constexpr std::int32_t kUsbErrorNoDevice = -4;
constexpr std::int32_t kUsbErrorTimeout = -7;
constexpr std::int32_t kUsbErrorPipe = -9;

struct ControlSetup {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

// ---------------------------------------------------------------------------------------
// Control socket: text. Each request is one line ending in '\n'; the answer is zero or
// more lines, then one final line "OK", "OK <detail>" or "ERR <reason>".
//
//   LIST <class>              class "Ports" or "USB"; one line per present device:
//                             "DEV <instance id>\t<port name>" (port name "-" when none)
//   DISABLE <instance id>     "OK" (done), "OK RESTART" (needs a restart), "ERR ..."
//   ENABLE <instance id>      as DISABLE
//   WATCH                     "OK", then the connection carries event lines until the
//                             client closes: "ARRIVAL <instance id>", "REMOVAL <instance id>"
//   DFU-LIST                  one line per DFU-capable USB function (interface class 0xFE,
//                             subclass 1): "DFUDEV <name>\t<vid>\t<pid>\t<socket file>"
//                             with vid and pid as four upper-case hex digits
//   TEST ...                  test queries and fault injection; for tests only, never
//                             used by the tool (documented in sim/TestCommands.h)
// ---------------------------------------------------------------------------------------
constexpr const char* kControlSocket = "control.sock";
inline std::string SerialSocketName(int com) { return "COM" + std::to_string(com) + ".sock"; }

// Appends one binary frame to `out`. Payloads longer than kMaxPayload are the caller's
// error and are cut to kMaxPayload.
inline void AppendFrame(std::vector<std::uint8_t>& out, std::uint8_t type, const std::uint8_t* data, std::size_t len)
{
    if (len > kMaxPayload)
        len = kMaxPayload;
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(len & 0xFF));
    out.push_back(static_cast<std::uint8_t>((len >> 8) & 0xFF));
    if (len != 0)
        out.insert(out.end(), data, data + len);
}

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Incremental frame parser for a byte stream: feed bytes, take whole frames.
class FrameReader {
public:
    struct Frame {
        std::uint8_t type = 0;
        std::vector<std::uint8_t> payload;
    };

    void Feed(const std::uint8_t* data, std::size_t len) { m_buf.insert(m_buf.end(), data, data + len); }

    // Moves the next whole frame into `frame`; false when none is complete yet.
    bool Next(Frame& frame)
    {
        if (m_buf.size() - m_pos < kHeaderSize)
            return Compact(), false;
        const std::size_t len = GetU16(&m_buf[m_pos + 1]);
        if (m_buf.size() - m_pos < kHeaderSize + len)
            return Compact(), false;
        frame.type = m_buf[m_pos];
        frame.payload.assign(m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos + kHeaderSize),
                             m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos + kHeaderSize + len));
        m_pos += kHeaderSize + len;
        return true;
    }

private:
    void Compact()
    {
        if (m_pos != 0) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos));
            m_pos = 0;
        }
    }

    std::vector<std::uint8_t> m_buf;
    std::size_t m_pos = 0;
};

} // namespace simwire
