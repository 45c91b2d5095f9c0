// Components behind the exports: port resolution, the frame recogniser, the hex rendering,
// and failure paths of the system calls (made to fail through the system-call layer).
#include "TestSupport.h"

#include "FrameReceiver.h"
#include "LinkFrame.h"
#include "PortResolver.h"
#include "SysApi.h"
#include "TraceWriter.h"

#include "trelink.h"

#include <sys/socket.h>
#include <sys/un.h>

using namespace trelinktest;
using trelink::CFrameReceiver;
using trelink::PortLocation;

namespace {

// ------------------------------------------------------------------ port resolution

struct ResolveCase {
    const char* name;
    int port;
    bool setCom;       // TRELINK_COM<port> names a tty path
    bool simIsDir;     // TESSARY_SIM names a directory
    bool simIsFile;    // TESSARY_SIM names something else
    PortLocation::Kind kind;
    const char* path;  // "COM" = the override, "SIM" = the simulator socket, else literal
};

// Lets GoogleTest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class ResolvePortTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePortTest, resolves_in_order_override_simulator_device)
{
    const ResolveCase& c = GetParam();
    CPrivateDir dir;
    { std::ofstream("file") << "x"; }
    // Stays empty when neither flag is set, so no value is given for TESSARY_SIM in that case.
    std::optional<std::string> sim;
    if (c.simIsDir)
        sim = dir.Path().string();
    else if (c.simIsFile)
        sim = (dir.Path() / "file").string();
    CEnvVar simVar("TESSARY_SIM", sim);
    // The override names /dev/pts/99, which need not exist; the resolver is expected to return
    // that path verbatim.
    CEnvVar comVar("TRELINK_COM" + std::to_string(c.port), c.setCom ? std::optional<std::string>("/dev/pts/99") : std::nullopt);
    const PortLocation location = trelink::ResolvePort(c.port);
    EXPECT_EQ(location.kind, c.kind);
    std::string expected = c.path;
    if (expected == "COM")
        expected = "/dev/pts/99";
    else if (expected == "SIM")
        expected = (dir.Path() / ("COM" + std::to_string(c.port) + ".sock")).string();
    EXPECT_EQ(location.path, expected);
}

// In these cases ports 1 and 3 map to /dev/ttyACM0 and /dev/ttyACM2, and ports 33 and 64 map to
// /dev/ttyUSB0 and /dev/ttyUSB31. Port 65 maps to no location, and a TESSARY_SIM that is not a
// directory is passed over for the device path.
INSTANTIATE_TEST_SUITE_P(
    Order, ResolvePortTest,
    ::testing::Values(
        ResolveCase{"override_wins", 3, true, true, false, PortLocation::Kind::Tty, "COM"},
        ResolveCase{"simulator_port", 3, false, true, false, PortLocation::Kind::SimSocket, "SIM"},
        ResolveCase{"simulator_not_a_directory", 3, false, false, true, PortLocation::Kind::Tty, "/dev/ttyACM2"},
        ResolveCase{"acm_device", 1, false, false, false, PortLocation::Kind::Tty, "/dev/ttyACM0"},
        ResolveCase{"usb_adapter", 33, false, false, false, PortLocation::Kind::Tty, "/dev/ttyUSB0"},
        ResolveCase{"last_port", 64, false, false, false, PortLocation::Kind::Tty, "/dev/ttyUSB31"},
        ResolveCase{"beyond_the_table", 65, false, false, false, PortLocation::Kind::None, ""}),
    [](const ::testing::TestParamInfo<ResolveCase>& p) { return std::string(p.param.name); });

// A socket bound at the override path must be recognised as a simulator socket, even though the
// override was given as a plain path.
TEST(ResolvePort, an_override_naming_a_socket_uses_the_simulator_transport)
{
    CPrivateDir dir;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates a path too long for sun_path rather than writing past the end of it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir.Path() / "line.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    CEnvVar com("TRELINK_COM4", (dir.Path() / "line.sock").string());
    EXPECT_EQ(trelink::ResolvePort(4).kind, PortLocation::Kind::SimSocket);
    ::close(fd);
}

// ------------------------------------------------------------------ frame recogniser

struct ReceiveCase {
    const char* name;
    Bytes input;      // bytes fed in order; 0x100 cannot occur, so failures are separate
    // When set, OnReadFailure is fed after the input bytes, as a read timeout would be.
    bool timeoutAtEnd;
    std::vector<CFrameReceiver::Action> actions; // the actions other than None, in order
};

void PrintTo(const ReceiveCase& c, std::ostream* out) { *out << c.name; }

class FrameReceiverTest : public ::testing::TestWithParam<ReceiveCase> {};

// Encodes the id, the length byte, the payload, their XOR plus checkDelta, and the end byte. For
// example, Frame(5, 3, {1, 2, 3}) gives 05 03 01 02 03 06 03, because 5^3^1^2^3 is 6.
Bytes Frame(std::uint8_t id, std::uint8_t lengthByte, const Bytes& payload, int checkDelta = 0, std::uint8_t end = 0x03)
{
    Bytes out = {id, lengthByte};
    std::uint8_t check = id ^ lengthByte;
    for (std::uint8_t b : payload) {
        out.push_back(b);
        check ^= b;
    }
    out.push_back(static_cast<std::uint8_t>(check + checkDelta));
    out.push_back(end);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

using A = CFrameReceiver::Action;

// Actions of None are dropped, so each case lists only the bytes that complete or reject
// something.
TEST_P(FrameReceiverTest, acts_on_each_byte)
{
    const ReceiveCase& c = GetParam();
    CFrameReceiver receiver;
    std::vector<A> actions;
    for (std::uint8_t byte : c.input)
        if (A a = receiver.OnByte(byte); a != A::None)
            actions.push_back(a);
    if (c.timeoutAtEnd)
        if (A a = receiver.OnReadFailure(); a != A::None)
            actions.push_back(a);
    EXPECT_EQ(actions, c.actions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReceiverTest,
    ::testing::Values(
        ReceiveCase{"good_frame", Frame(5, 3, {1, 2, 3}), false, {A::GoodFrame}},
        ReceiveCase{"garbage_then_frame", Concat({{0x00, 0x03, 0x20, 0xFF, 0x7F}, Frame(2, 1, {9})}), false, {A::GoodFrame}},
        ReceiveCase{"bad_check", Frame(5, 2, {1, 2}, 1), false, {A::SendNak}},
        ReceiveCase{"bad_end", Frame(5, 2, {1, 2}, 0, 0x04), false, {A::SendNak}},
        ReceiveCase{"nak_then_resync", Concat({Frame(5, 1, {7}, 3), Frame(0x83, 1, {7})}), false, {A::SendNak, A::GoodFrame}},
        ReceiveCase{"timeout_mid_frame", {0x05, 0x04, 0x01}, true, {A::SendNak}},
        ReceiveCase{"timeout_while_hunting", {0x00}, true, {}},
        ReceiveCase{"control_bytes_while_hunting", {0x06, 0x15, 0x06}, false, {A::AckByte, A::NakByte, A::AckByte}},
        ReceiveCase{"control_bytes_inside_a_frame_are_data", Frame(1, 2, {0x06, 0x15}), false, {A::GoodFrame}},
        ReceiveCase{"first_fragment_takes_255", Frame(5, 0, Bytes(255, 0x11)), false, {A::GoodFrame}},
        ReceiveCase{"unknown_id_is_garbage", Concat({{0x08, 0x09, 0x0B}, Frame(10, 1, {0})}), false, {A::GoodFrame}}),
    [](const ::testing::TestParamInfo<ReceiveCase>& p) { return std::string(p.param.name); });

TEST(FrameReceiver, good_frame_exposes_channel_length_and_payload)
{
    CFrameReceiver receiver;
    A last = A::None;
    for (std::uint8_t byte : Frame(0x87, 0, Bytes(255, 0x42)))
        last = receiver.OnByte(byte);
    ASSERT_EQ(last, A::GoodFrame);
    EXPECT_EQ(receiver.ChannelId(), 0x87);
    EXPECT_EQ(receiver.LengthByte(), 0);
    EXPECT_EQ(Bytes(receiver.Payload(), receiver.Payload() + receiver.PayloadSize()), Bytes(255, 0x42));
}

TEST(LinkFrame, frame_is_id_length_payload_check_end)
{
    const Bytes payload = {0x10, 0x20, 0x30};
    const trelink::LinkFrame frame = trelink::BuildFrame(5, 3, payload.data(), payload.size());
    // Compares the library's encoder with this file's independent Frame, using only the first size
    // bytes of frame.bytes.
    EXPECT_EQ(Bytes(frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size)),
              Frame(5, 3, payload));
}

TEST(HexRendering, renders_three_characters_a_byte_up_to_333_bytes)
{
    trelink::HexText hex;
    const Bytes few = {0x00, 0x9A, 0xFF};
    trelink::RenderHex(few.data(), few.size(), hex);
    EXPECT_STREQ(hex.text, "00 9A FF ");
    trelink::RenderHex(nullptr, 0, hex);
    EXPECT_STREQ(hex.text, "");
    const Bytes many(1000, 0x0C);
    trelink::RenderHex(many.data(), many.size(), hex);
    // Each byte renders as two hex digits and a space. So 999 characters means the 1000-byte input
    // was cut to 333 bytes.
    EXPECT_EQ(std::string(hex.text).size(), 999u);
}

// ------------------------------------------------------------------ system-call failures

int g_writeCalls = 0;

// Each test gets a private directory, a pseudo-terminal, and TRELINK_COM21 naming the pty's slave,
// so Com_Open(21, ...) opens the pty.
class SysFailureTest : public ::testing::Test {
protected:
    static constexpr int kPort = 21;
    void TearDown() override
    {
        // The real calls are restored before closing, so Com_Close never runs through a
        // replacement a test left in place.
        trelink::ResetSys();
        Com_Close(kPort);
    }
    CPrivateDir m_dir;
    CPty m_pty;
    // Declared after m_pty, so the pty already exists when its slave path is read; members
    // initialise in declaration order.
    CEnvVar m_com{"TRELINK_COM" + std::to_string(kPort), m_pty.SlavePath()};
};

TEST_F(SysFailureTest, open_fails_cleanly_when_the_line_cannot_be_set_up)
{
    // Replaces tcsetattr in the system-call table, so line setup fails with EIO and Com_Open must
    // back out.
    trelink::Sys().tcsetattr = [](int, int, const struct termios*) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(Com_Open(kPort, 115200), 0);
    EXPECT_EQ(Com_Write(kPort, 1, "x"), 0); // still closed
    trelink::ResetSys();
    // Succeeding after the reset shows the failed open left nothing behind that blocks a new open
    // of the same port.
    EXPECT_EQ(Com_Open(kPort, 115200), 1); // nothing was left half-open
}

TEST_F(SysFailureTest, open_fails_when_the_driver_refuses_a_rate_outside_the_table)
{
    // Every pointer-taking ioctl now fails. The rate 123456 is expected to need one and be
    // refused, while 115200 is expected to open without it.
    trelink::Sys().ioctlPtr = [](int, unsigned long, void*) {
        errno = EINVAL;
        return -1;
    };
    EXPECT_EQ(Com_Open(kPort, 123456), 0);
    EXPECT_EQ(Com_Open(kPort, 115200), 1); // table rates need no termios2
}

TEST_F(SysFailureTest, write_failing_at_once_is_traced_as_failed_2)
{
    ASSERT_EQ(Com_Open(kPort, 115200), 1);
    trelink::Sys().write = [](int, const void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(Com_Write(kPort, 2, "ab"), 0);
    trelink::ResetSys();
    // The trace shows 2 for a write that fails at once, followed by the errno value, 5, which is
    // EIO on Linux.
    EXPECT_NE(ReadFile("dplrs232.log").find("Rs232WriteData(21) - failed 2, 5\n"), std::string::npos);
}

TEST_F(SysFailureTest, write_failing_after_a_wait_is_traced_as_failed_1)
{
    ASSERT_EQ(Com_Open(kPort, 115200), 1);
    g_writeCalls = 0;
    trelink::Sys().write = [](int, const void*, size_t) -> ssize_t {
        // The first call returns EAGAIN, which makes the library wait. The second fails with
        // EPIPE, which the trace records with 1 and the value 32 on Linux.
        errno = (g_writeCalls++ == 0) ? EAGAIN : EPIPE;
        return -1;
    };
    EXPECT_EQ(Com_Write(kPort, 2, "ab"), 0);
    trelink::ResetSys();
    EXPECT_NE(ReadFile("dplrs232.log").find("Rs232WriteData(21) - failed 1, 32\n"), std::string::npos);
}

TEST_F(SysFailureTest, short_write_that_times_out_still_completes)
{
    ASSERT_EQ(Com_Open(kPort, 115200), 1);
    trelink::Sys().write = [](int, const void*, size_t) -> ssize_t {
        errno = EAGAIN;
        return -1;
    };
    // Each poll sleeps 100 ms before reporting the line writable, so the library's waits pass in
    // real time while write keeps refusing.
    trelink::Sys().poll = [](struct pollfd* fds, unsigned long, int) {
        fds[0].revents = POLLOUT; // writable, yet nothing goes out
        fds[1].revents = 0;
        platform::SleepMs(100);
        return 1;
    };
    EXPECT_EQ(Com_Write(kPort, 1, "a"), 1); // 1000 + 1000 ms later, bytes not compared
}

TEST_F(SysFailureTest, read_failing_at_once_is_traced_as_an_error)
{
    ASSERT_EQ(Com_Open(kPort, 115200), 1);
    trelink::Sys().read = [](int, void*, size_t) -> ssize_t {
        errno = EINVAL;
        return -1;
    };
    std::uint8_t byte;
    EXPECT_EQ(Com_Read(kPort, 1, &byte), 0);
    trelink::ResetSys();
    // The request and the error must appear as adjacent lines in the trace.
    EXPECT_NE(ReadFile("dplrs232.log").find("Rs232ReadData(21, 1)\nRs232ReadData(2) : error\n"), std::string::npos);
}

TEST_F(SysFailureTest, interrupted_waits_are_resumed)
{
    ASSERT_EQ(Com_Open(kPort, 115200), 1);
    g_writeCalls = 0;
    // Even-numbered calls fail with EINTR and odd ones reach the real poll, so the read gets its
    // bytes only if interrupted waits are retried. Here g_writeCalls serves as a poll counter.
    trelink::Sys().poll = [](struct pollfd* fds, unsigned long count, int timeout) {
        if (g_writeCalls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::poll(fds, count, timeout);
    };
    // The bytes arrive 50 ms late, so Com_Read must wait in poll, where its first wait is
    // interrupted.
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pty.Write({1, 2, 3});
    });
    std::uint8_t got[3] = {};
    EXPECT_EQ(Com_Read(kPort, 3, got), 1);
    device.join();
    // Seeing the last byte shows that all three were read.
    EXPECT_EQ(got[2], 3);
}

} // namespace
