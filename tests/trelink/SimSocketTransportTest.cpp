// The serial exports over the simulator's socket, against a small device written here:
// frames are [type][length, 16-bit little-endian][payload].
#include "TestSupport.h"

#include "trelink.h"

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>

using namespace trelinktest;

namespace {

// Frame type codes used in both directions: data, line state set by the host (the tests use 0x01
// for DTR and 0x02 for RTS), line state reported by the device (0x10 CTS, 0x20 DSR, 0x40 RI, 0x80
// DCD), and the baud rate as a 4-byte little-endian payload.
constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kHostLines = 0x02;
constexpr std::uint8_t kDeviceLines = 0x03;
constexpr std::uint8_t kBaud = 0x04;

// One decoded frame; the defaulted equality lets EXPECT_EQ compare a std::optional<Frame> from
// Next directly against an expected type and payload.
struct Frame {
    std::uint8_t type = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

// Prints a frame as "{type 1: 79 75}" so gtest failure messages show readable numbers instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Frame& frame)
{
    out << "{type " << int(frame.type) << ":";
    for (std::uint8_t b : frame.payload)
        out << ' ' << int(b);
    return out << '}';
}

// The device end: listens on DIR/COM<n>.sock and speaks frames on one connection.
class CSocketDevice {
public:
    // Binds and listens before any test body runs, since the fixture builds it as a member; the
    // host can then connect as soon as Com_Open is called. Throws if bind or listen fails, for
    // example when a file already exists at the path.
    CSocketDevice(const std::filesystem::path& dir, int com) : m_path(dir / ("COM" + std::to_string(com) + ".sock"))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 4) != 0)
            throw std::runtime_error("cannot listen");
    }
    // Closes the connection first, then the listener; closing the listener also removes the socket
    // file.
    ~CSocketDevice()
    {
        Drop();
        StopListening();
    }

    // Accepts the host and greets it with the device's line state.
    bool Accept(std::uint8_t lines)
    {
        // Waits up to 5 s for the host to connect; a timeout or a failed accept returns false, so
        // callers stop with ASSERT_TRUE. The line-state greeting goes out right after accept, so
        // it is the first frame the host receives.
        pollfd pfd{m_listener, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1)
            return false;
        m_conn = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_conn < 0)
            return false;
        Send(kDeviceLines, {lines});
        return true;
    }

    void Send(std::uint8_t type, const Bytes& payload)
    {
        // The header is the type, then the length's low byte, then its high byte: a 2-byte payload
        // gives {type, 2, 0}. The field holds at most 65535. MSG_NOSIGNAL turns a send to a closed
        // peer into an error instead of SIGPIPE, and ASSERT_EQ returns from this void method on a
        // short send.
        Bytes frame = {type, static_cast<std::uint8_t>(payload.size() & 0xFF), static_cast<std::uint8_t>(payload.size() >> 8)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        ASSERT_EQ(::send(m_conn, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    // The next frame from the host, or nothing within `realMs`.
    std::optional<Frame> Next(int realMs = 5000)
    {
        // Reads the 3-byte header, then exactly `length` payload bytes. Each Take can wait up to
        // realMs, so the total wait can reach twice that. A header {1, 7, 0} gives length 7. A
        // short read of either part returns nullopt, which fails the comparison with an expected
        // Frame.
        Bytes header = Take(3, realMs);
        if (header.size() != 3)
            return std::nullopt;
        Frame frame;
        frame.type = header[0];
        const std::size_t length = header[1] | (header[2] << 8);
        frame.payload = Take(length, realMs);
        if (frame.payload.size() != length)
            return std::nullopt;
        return frame;
    }

    // Closes only the accepted connection; the listener stays open, so the host can reconnect and
    // Accept can be called again.
    void Drop()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        m_conn = -1;
    }
    // Closing the listener and removing its file makes later connection attempts fail, which the
    // last two tests rely on.
    void StopListening()
    {
        if (m_listener >= 0) {
            ::close(m_listener);
            std::filesystem::remove(m_path);
        }
        m_listener = -1;
    }

private:
    // Collects up to `count` bytes, polling before each recv. It stops early on timeout, end of
    // stream or error, so callers check the size. Each recv is capped at the bytes still needed,
    // which leaves the next frame's bytes in the socket.
    Bytes Take(std::size_t count, int realMs)
    {
        Bytes out;
        while (out.size() < count) {
            pollfd pfd{m_conn, POLLIN, 0};
            if (::poll(&pfd, 1, realMs) != 1)
                break;
            std::uint8_t buffer[256];
            const ssize_t n = ::recv(m_conn, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    std::filesystem::path m_path;
    int m_listener = -1;
    int m_conn = -1;
};

// Members are built in declaration order: the private directory (also the current directory),
// TESSARY_SIM pointing at it, TRELINK_COM12 unset so it cannot redirect port 12, then the device
// listening on DIR/COM12.sock. They are destroyed in reverse order, after TearDown has closed the
// port.
class SimSocketTest : public ::testing::Test {
protected:
    static constexpr int kPort = 12;

    // Opens the port and takes the host's opening frames.
    void OpenAndGreet(std::uint32_t baud, std::uint8_t deviceLines)
    {
        // Com_Open waits for the device's greeting, so it runs on its own thread while this thread
        // accepts; -1 marks "no result yet". After opening, the host sends the baud rate first:
        // 115200 = 0x1C200 gives {0x00, 0xC2, 0x01, 0x00}. It then sends line state 0.
        std::atomic<int> opened{-1};
        std::thread host([&] { opened = Com_Open(kPort, baud); });
        ASSERT_TRUE(m_device.Accept(deviceLines));
        host.join();
        ASSERT_EQ(opened.load(), 1);
        m_open = true;
        const Bytes baudBytes = {static_cast<std::uint8_t>(baud), static_cast<std::uint8_t>(baud >> 8),
                                 static_cast<std::uint8_t>(baud >> 16), static_cast<std::uint8_t>(baud >> 24)};
        EXPECT_EQ(m_device.Next(), (Frame{kBaud, baudBytes}));
        EXPECT_EQ(m_device.Next(), (Frame{kHostLines, {0}})); // DTR and RTS low after open
    }
    // Closes the port only if OpenAndGreet got that far and no test cleared m_open after the port
    // closed itself.
    void TearDown() override
    {
        if (m_open)
            Com_Close(kPort);
    }

    CPrivateDir m_dir;
    CEnvVar m_sim{"TESSARY_SIM", m_dir.Path().string()};
    CEnvVar m_noOverride{"TRELINK_COM" + std::to_string(kPort), std::nullopt};
    CSocketDevice m_device{m_dir.Path(), kPort};
    bool m_open = false;
};

// Seven written bytes arrive as one data frame. The two 2-byte device frames are joined by a
// single 4-byte read. Here the Com_* calls return 1 on success.
TEST_F(SimSocketTest, data_travels_in_data_frames_both_ways)
{
    OpenAndGreet(115200, 0);
    const char text[] = "AT+VER\r";
    EXPECT_EQ(Com_Write(kPort, 7, text), 1);
    EXPECT_EQ(m_device.Next(), (Frame{kData, Bytes(text, text + 7)}));

    m_device.Send(kData, {'O', 'K'});
    m_device.Send(kData, {'\r', '\n'});
    char reply[4] = {};
    EXPECT_EQ(Com_Read(kPort, 4, reply), 1);
    EXPECT_EQ(std::string(reply, 4), "OK\r\n");
}

// The line byte tracks both lines: DTR on gives 0x01, DTR off 0x00, RTS on 0x02, DTR on again
// 0x03, RTS off 0x01. Each change becomes its own frame, placed among the data frames in call
// order.
TEST_F(SimSocketTest, line_changes_arrive_in_order_with_the_data)
{
    OpenAndGreet(115200, 0);
    EXPECT_EQ(Com_SetDtr(kPort, 1), 1);
    EXPECT_EQ(Com_Write(kPort, 1, "x"), 1);
    EXPECT_EQ(Com_SetDtr(kPort, 0), 1);
    EXPECT_EQ(Com_SetRts(kPort, 1), 1);
    EXPECT_EQ(Com_SetDtr(kPort, 1), 1);
    EXPECT_EQ(Com_SetRts(kPort, 0), 1);
    const std::vector<Frame> expected = {
        {kHostLines, {0x01}}, {kData, {'x'}}, {kHostLines, {0x00}},
        {kHostLines, {0x02}}, {kHostLines, {0x03}}, {kHostLines, {0x01}},
    };
    for (const Frame& frame : expected)
        EXPECT_EQ(m_device.Next(), frame);
}

// RI and DCD start at 1 so the check proves the getters write 0. After the device sends 0xC0, CTS
// reads 0 and DCD reads 1, so a new line frame replaces the whole state rather than adding bits.
TEST_F(SimSocketTest, device_lines_are_reported_as_they_change)
{
    OpenAndGreet(115200, 0x10 | 0x20); // CTS and DSR
    uint32_t cts = 0, dsr = 0, ri = 1, dcd = 1;
    EXPECT_EQ(Com_GetCts(kPort, &cts), 1);
    EXPECT_EQ(Com_GetDsr(kPort, &dsr), 1);
    EXPECT_EQ(Com_GetRi(kPort, &ri), 1);
    EXPECT_EQ(Com_GetDcd(kPort, &dcd), 1);
    EXPECT_EQ((std::array<uint32_t, 4>{cts, dsr, ri, dcd}), (std::array<uint32_t, 4>{1, 1, 0, 0}));

    m_device.Send(kDeviceLines, {0x40 | 0x80}); // RI and DCD only
    EXPECT_TRUE(Eventually([] {
        uint32_t line = 0;
        return Com_GetRi(kPort, &line) == 1 && line == 1;
    }));
    EXPECT_EQ(Com_GetCts(kPort, &cts), 1);
    EXPECT_EQ(cts, 0u);
    EXPECT_EQ(Com_GetDcd(kPort, &dcd), 1);
    EXPECT_EQ(dcd, 1u);
}

// With no time limit the read blocks; the 50 ms sleep lets it start waiting before data arrives.
// Com_GetCts runs while the data frame is pending, and the read must still receive all three
// bytes.
TEST_F(SimSocketTest, data_taken_in_by_a_line_query_still_reaches_a_waiting_read)
{
    OpenAndGreet(115200, 0);
    ASSERT_EQ(Com_SetReadTimeout(kPort, 0), 1); // no time limit
    std::atomic<int> result{-1};
    char got[3] = {};
    std::thread reader([&] { result = Com_Read(kPort, 3, got); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_device.Send(kData, {'a', 'b', 'c'});
    uint32_t line = 0;
    (void)Com_GetCts(kPort, &line);
    EXPECT_TRUE(Eventually([&] { return result.load() != -1; }));
    reader.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(std::string(got, 3), "abc");
}

TEST_F(SimSocketTest, device_leaving_the_bus_ends_the_read_and_the_port_reopens_when_it_returns)
{
    OpenAndGreet(57600, 0);
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::uint8_t byte;
        result = Com_Read(kPort, 1, &byte);
    });
    // The device drops the connection, and serves the port again at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_device.Drop();
    ASSERT_TRUE(m_device.Accept(0x10));
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(m_device.Next(), (Frame{kBaud, {0x00, 0xE1, 0x00, 0x00}})); // the remembered 57600
    EXPECT_EQ(m_device.Next(), (Frame{kHostLines, {0}}));
    EXPECT_NE(ReadFile("dplrs232.log").find("Rs232ReadData(2) : operation aborted\n"), std::string::npos);
    EXPECT_EQ(Com_Write(kPort, 2, "hi"), 1);
    EXPECT_EQ(m_device.Next(), (Frame{kData, {'h', 'i'}}));
}

// With the socket file gone the host cannot reconnect. The 2-byte read returns 0 but keeps the 'z'
// that arrived first, and later writes and line queries fail. Clearing m_open keeps TearDown from
// closing the port again.
TEST_F(SimSocketTest, device_gone_for_good_leaves_the_port_closed)
{
    OpenAndGreet(115200, 0);
    m_device.Send(kData, {'z'});
    m_device.Drop();
    m_device.StopListening();
    std::uint8_t got[2] = {};
    EXPECT_EQ(Com_Read(kPort, 2, got), 0);
    EXPECT_EQ(got[0], 'z'); // what arrived before the end is kept
    EXPECT_EQ(Com_Write(kPort, 1, "x"), 0);
    uint32_t line = 0;
    EXPECT_EQ(Com_GetCts(kPort, &line), 0);
    m_open = false;
}

// The listener is closed before any open, so Com_Open finds nothing to connect to and returns 0;
// m_open stays false.
TEST_F(SimSocketTest, open_fails_when_nothing_serves_the_port)
{
    m_device.StopListening();
    EXPECT_EQ(Com_Open(kPort, 115200), 0);
}

} // namespace
