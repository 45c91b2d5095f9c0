// The serial exports against a pseudo-terminal: the test holds the master side.
#include "LineSpeedProbe.h"
#include "TestSupport.h"

#include "trelink.h"

#include <atomic>
#include <termios.h>

using namespace trelinktest;

namespace {

// Checks the Com_* serial exports against a pty whose master end the test holds. OpenPort records
// that the port is open so TearDown closes it only then. Tests that close the port themselves
// reset m_opened.
class SerialPortTest : public ::testing::Test {
protected:
    static constexpr int kPort = 7;

    void OpenPort(std::uint32_t baud = 115200)
    {
        ASSERT_EQ(Com_Open(kPort, baud), 1);
        m_opened = true;
    }
    void TearDown() override
    {
        if (m_opened)
            Com_Close(kPort);
    }
    // The trace file is written in the current directory. The last trace test shows that this
    // directory follows the live CPrivateDir.
    std::string Trace() const { return ReadFile(m_dir.Path() / "dplrs232.log"); }

    CPrivateDir m_dir;
    CPty m_pty;
    CEnvVar m_com{"TRELINK_COM" + std::to_string(kPort), m_pty.SlavePath()};
    CEnvVar m_noSim{"TESSARY_SIM", std::nullopt};
    bool m_opened = false;
};

// Milliseconds elapsed on the platform clock. The timeout expectations are measured in these
// units.
std::uint64_t ElapsedWarped(std::uint64_t since) { return platform::NowMs() - since; }

// Port 0 gives fixed answers. Writes and zero-length reads succeed, a real read fails, every line
// query reports 1, and both purge and close return 0.
TEST(SerialNullPort, null_port_has_its_fixed_answers)
{
    CPrivateDir dir;
    std::uint8_t byte = 0x5A;
    EXPECT_EQ(Com_Open(0, 115200), 1);
    EXPECT_EQ(Com_Write(0, 1, &byte), 1);
    EXPECT_EQ(Com_Read(0, 1, &byte), 0);
    EXPECT_EQ(Com_Read(0, 0, &byte), 1);
    EXPECT_EQ(Com_SetReadTimeout(0, 10), 1);
    EXPECT_EQ(Com_SetDtr(0, 1), 1);
    EXPECT_EQ(Com_SetRts(0, 0), 1);
    EXPECT_EQ(Com_PurgeRead(0), 0);
    using Query = int (*)(int, uint32_t*);
    for (Query query : {Com_GetCts, Com_GetDsr, Com_GetRi, Com_GetDcd}) {
        uint32_t line = 7;
        EXPECT_EQ(query(0, &line), 1);
        EXPECT_EQ(line, 1u);
    }
    EXPECT_EQ(Com_Close(0), 0);
}

TEST(SerialClosedPort, unopened_and_out_of_range_ports_fail_without_effect)
{
    CPrivateDir dir;
    // Port 5 is in range but never opened. Only ports above 64 are also tried with Com_Open. A
    // zero-length read returns 1 even on these ports, and a failed query leaves its output
    // untouched.
    for (int port : {5, 64, 65, 200}) {
        SCOPED_TRACE(port);
        std::uint8_t byte = 0;
        uint32_t line = 7;
        if (port > 64) {
            EXPECT_EQ(Com_Open(port, 115200), 0);
        }
        EXPECT_EQ(Com_Write(port, 1, &byte), 0);
        EXPECT_EQ(Com_Read(port, 1, &byte), 0);
        EXPECT_EQ(Com_Read(port, 0, &byte), 1);
        EXPECT_EQ(Com_SetReadTimeout(port, 10), 0);
        EXPECT_EQ(Com_SetDtr(port, 1), 0);
        EXPECT_EQ(Com_SetRts(port, 1), 0);
        EXPECT_EQ(Com_PurgeRead(port), 0);
        EXPECT_EQ(Com_GetCts(port, &line), 0);
        EXPECT_EQ(line, 7u);
        EXPECT_EQ(Com_Close(port), 0);
    }
}

// Both a missing path and a regular file must make the open fail. The write afterwards must fail
// as well.
TEST(SerialMissingDevice, open_fails_for_a_missing_device_or_a_plain_file)
{
    CPrivateDir dir;
    { std::ofstream("plain") << "x"; }
    for (const std::string& path : {std::string("/nonexistent/tty"), (dir.Path() / "plain").string()}) {
        CEnvVar com("TRELINK_COM9", path);
        EXPECT_EQ(Com_Open(9, 115200), 0) << path;
        std::uint8_t byte = 0;
        EXPECT_EQ(Com_Write(9, 1, &byte), 0);
    }
}

TEST_F(SerialPortTest, open_sets_the_fixed_line_and_refuses_a_second_open)
{
    OpenPort(57600);
    termios tio{};
    // Checks raw 8-bit mode with no parity and no hardware or software flow control. It also
    // checks that no input translation, canonical mode, echo, signals or output processing is set.
    ASSERT_EQ(::tcgetattr(m_pty.Master(), &tio), 0); // a pty master reports its slave's set-up
    EXPECT_EQ(LineSpeed(m_pty.Master()), 57600u);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    EXPECT_EQ(Com_Open(kPort, 115200), 0);
    // 263 keeps 7 in its low 8 bits, so this call is refused as a second open of port 7.
    EXPECT_EQ(Com_Open(kPort + 256, 115200), 0); // only the low 8 bits count
    const std::uint8_t byte = 0x42;
    EXPECT_EQ(Com_Write(kPort, 1, &byte), 1); // still the first open
    EXPECT_EQ(m_pty.Read(1, 2000), Bytes{0x42});
}

// The rates 250000 and 123456 are not standard termios speeds. LineSpeed reads back the rate
// actually set on the line.
TEST_F(SerialPortTest, open_takes_rates_inside_and_outside_the_termios_table)
{
    for (std::uint32_t baud : {9600u, 115200u, 250000u, 123456u}) {
        ASSERT_EQ(Com_Open(kPort, baud), 1) << baud;
        EXPECT_EQ(LineSpeed(m_pty.Master()), baud);
        Com_Close(kPort);
    }
}

TEST_F(SerialPortTest, bytes_pass_unchanged_both_ways)
{
    OpenPort();
    Bytes out(256);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Com_Write(kPort, static_cast<int>(out.size()), out.data()), 1);
    EXPECT_EQ(m_pty.Read(out.size(), 5000), out);

    // CR, LF, the XON and XOFF bytes, 0x03 and 0x7F are bytes that a terminal left in cooked mode
    // would alter or act on.
    const Bytes in = {0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF, 0x03, 0x7F};
    m_pty.Write(in);
    Bytes got(in.size());
    EXPECT_EQ(Com_Read(kPort, static_cast<int>(got.size()), got.data()), 1);
    EXPECT_EQ(got, in);
}

// The expected times follow base + per-byte × length. At open time the base is 1000 and the
// per-byte value 200, so 1 byte gives 1200 and 5 bytes give 2000. Setting 200 makes both values
// 200, so 3 bytes give 200 + 600 = 800. Once some bytes have arrived, the read ends one interval
// later: 1000 at open time, otherwise the set value.
struct TimeoutCase {
    const char* name;
    std::optional<std::uint32_t> readTimeout; // nullopt: the open-time values
    int length;
    int peerBytes;         // sent by the device right away
    std::uint64_t expectMs; // warped
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class SerialTimeoutTest : public SerialPortTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SerialTimeoutTest, read_gives_up_after_its_time_out)
{
    const TimeoutCase& c = GetParam();
    OpenPort();
    if (c.readTimeout) {
        ASSERT_EQ(Com_SetReadTimeout(kPort, *c.readTimeout), 1);
    }
    m_pty.Write(Bytes(static_cast<std::size_t>(c.peerBytes), 0x55));
    Bytes buffer(static_cast<std::size_t>(c.length), 0);
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(Com_Read(kPort, c.length, buffer.data()), 0);
    const std::uint64_t elapsed = ElapsedWarped(start);
    // The +2 allows for clock rounding. A slow machine can only make the read end later, never
    // earlier.
    EXPECT_GE(elapsed + 2, c.expectMs);
    EXPECT_LE(elapsed, c.expectMs + 2500); // generous: slow machines only make it later
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x55), c.peerBytes); // what arrived is kept
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SerialTimeoutTest,
    ::testing::Values(TimeoutCase{"open_time_one_byte", std::nullopt, 1, 0, 1200},
                      TimeoutCase{"open_time_five_bytes", std::nullopt, 5, 0, 2000},
                      TimeoutCase{"set_200_one_byte", 200, 1, 0, 400},
                      TimeoutCase{"set_200_three_bytes", 200, 3, 0, 800},
                      TimeoutCase{"interval_after_two_of_ten", std::nullopt, 10, 2, 1000},
                      TimeoutCase{"set_300_interval_after_one_of_twenty", 300, 20, 1, 300}),
    [](const ::testing::TestParamInfo<TimeoutCase>& p) { return std::string(p.param.name); });

TEST_F(SerialPortTest, zero_read_timeout_waits_until_all_bytes_arrive)
{
    OpenPort();
    ASSERT_EQ(Com_SetReadTimeout(kPort, 0), 1);
    // The three-second delay is longer than any open-time limit, so success proves a timeout of 0
    // waits without limit.
    std::thread device([&] {
        platform::SleepMs(3000); // longer than any open-time limit
        m_pty.Write({1, 2});
    });
    std::uint8_t got[2] = {};
    EXPECT_EQ(Com_Read(kPort, 2, got), 1);
    device.join();
    EXPECT_EQ(got[1], 2);
}

TEST_F(SerialPortTest, purge_discards_input_and_ends_a_pending_read)
{
    OpenPort();
    m_pty.Write({9, 9, 9});
    // The sleep gives the bytes time to reach the line, so the purge has something to discard.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Com_PurgeRead(kPort), 1);
    ASSERT_EQ(Com_SetReadTimeout(kPort, 50), 1);
    std::uint8_t byte = 0;
    // The purge emptied the input, so this 50 ms read finds nothing.
    EXPECT_EQ(Com_Read(kPort, 1, &byte), 0);

    ASSERT_EQ(Com_SetReadTimeout(kPort, 0), 1); // no limit: only the purge can end it
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::uint8_t buffer[4];
        result = Com_Read(kPort, 4, buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still -1 shows the reader is blocked rather than finished.
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(Com_PurgeRead(kPort), 1);
    EXPECT_TRUE(Eventually([&] { return result.load() != -1; }));
    reader.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(SerialPortTest, close_ends_a_read_in_progress_on_another_thread)
{
    OpenPort();
    ASSERT_EQ(Com_SetReadTimeout(kPort, 0), 1); // no limit: only the close can end it
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::uint8_t buffer[4];
        result = Com_Read(kPort, 4, buffer);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1);
    Com_Close(kPort);
    m_opened = false;
    EXPECT_TRUE(Eventually([&] { return result.load() != -1; }));
    reader.join();
    EXPECT_EQ(result.load(), 0);
    // The reopen succeeds, which shows the close released the line even though another thread was
    // reading.
    EXPECT_EQ(Com_Open(kPort, 115200), 1); // the line was released
    m_opened = true;
}

TEST_F(SerialPortTest, trace_file_records_each_call_exactly)
{
    OpenPort();
    const std::uint8_t data[4] = {0x01, 0x02, 0x0A, 0xFF};
    EXPECT_EQ(Com_Write(kPort, 4, data), 1);
    m_pty.Write({0x41, 0x42});
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the bytes reach the line
    std::uint8_t got[2];
    EXPECT_EQ(Com_Read(kPort, 2, got), 1);
    EXPECT_EQ(Com_SetReadTimeout(kPort, 50), 1);
    EXPECT_EQ(Com_Read(kPort, 1, got), 0);
    EXPECT_EQ(Com_PurgeRead(kPort), 1);
    uint32_t cts = 0;
    EXPECT_EQ(Com_GetCts(0, &cts), 1);
    EXPECT_EQ(Com_SetDtr(0, 1), 1);
    EXPECT_EQ(Com_Read(kPort, 0, got), 1);
    Com_Close(kPort);
    m_opened = false;
    // DPL_log returns 0 and appends its formatted text to the trace exactly as given.
    EXPECT_EQ(DPL_log("custom %d %s\n", 42, "line"), 0);

    // The expected text shows that a zero-length read and a purge each log only their call line,
    // and that a line query on port 0 adds a GetLine entry.
    EXPECT_EQ(Trace(), "Rs232Open(7, 115200)\n"
                       "Rs232Open() : OK\n"
                       "Rs232WriteData(port=7, len=4, pData={01 02 0A FF }\n"
                       "Rs232ReadData(7, 2)\n"
                       "Rs232ReadData(1) : read 2, pData={41 42 }\n"
                       "Rs232SetReadTimeout(7, 50)\n"
                       "Rs232SetReadTimeout() : OK\n"
                       "Rs232ReadData(7, 1)\n"
                       "Rs232ReadData(2) : read 0, pData={}\n"
                       "Rs232RxPurge(7)\n"
                       "Rs232GetCts(0)\n"
                       "GetLine(0, 16)\n"
                       "Rs232SetDtr(0, 1)\n"
                       "Rs232ReadData(7, 0)\n"
                       "Rs232Close(7)\n"
                       "Rs232Close() : OK\n"
                       "custom 42 line\n");
}

TEST_F(SerialPortTest, trace_renders_at_most_333_bytes_of_a_transfer)
{
    OpenPort();
    Bytes big(400, 0xAB);
    EXPECT_EQ(Com_Write(kPort, static_cast<int>(big.size()), big.data()), 1);
    std::string rendered;
    // Of 400 bytes, only the first 333 appear in the trace, each as "AB ", before the closing
    // brace.
    for (int i = 0; i < 333; ++i)
        rendered += "AB ";
    const std::string expected = "Rs232WriteData(port=7, len=400, pData={" + rendered + "}\n";
    EXPECT_NE(Trace().find(expected), std::string::npos);
}

TEST_F(SerialPortTest, trace_lines_of_different_threads_never_mix)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each line is the thread digit, a colon, 200 copies of that thread's letter, a colon and
        // the line index. Any interleaving would break the digit-to-letter match.
        threads.emplace_back([t] {
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                DPL_log("%d:%s:%d\n", t, body.c_str(), i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream lines(Trace());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_GE(line.size(), 4u);
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.substr(2, 200), std::string(200, static_cast<char>('a' + t))) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// After the file is removed, the next log line creates it again. While another CPrivateDir is
// alive, lines go into that directory, and they come back here once it is destroyed.
TEST_F(SerialPortTest, trace_follows_the_current_directory_and_a_removed_file)
{
    DPL_log("first\n");
    std::filesystem::remove(m_dir.Path() / "dplrs232.log");
    DPL_log("second\n");
    EXPECT_EQ(Trace(), "second\n");
    {
        CPrivateDir other;
        DPL_log("elsewhere\n");
        EXPECT_EQ(ReadFile(other.Path() / "dplrs232.log"), "elsewhere\n");
    }
    DPL_log("back\n");
    EXPECT_EQ(Trace(), "second\nback\n");
}

TEST_F(SerialPortTest, vanished_device_reopens_at_the_same_rate_with_open_time_timeouts)
{
    // COM n names a link that the test can point at a new device, as a re-plugged
    // handset would reappear under the same name.
    const auto link = m_dir.Path() / "com-link";
    // TRELINK_COM7 names a symlink, so swapping the link's target stands in for a device
    // reappearing under the same name.
    std::filesystem::create_symlink(m_pty.SlavePath(), link);
    CEnvVar com("TRELINK_COM" + std::to_string(kPort), link.string());
    OpenPort(57600);
    ASSERT_EQ(Com_SetReadTimeout(kPort, 4000), 1);

    CPty replacement;
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::uint8_t byte;
        result = Com_Read(kPort, 1, &byte);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(replacement.SlavePath(), link);
    // Closing the master ends the 4000 ms read with 0 and an aborted trace line. The port is then
    // reopened through the link at the same 57600 rate.
    m_pty.CloseMaster(); // the device goes away under the read
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_NE(Trace().find("Rs232ReadData(2) : operation aborted\n"), std::string::npos);

    EXPECT_EQ(LineSpeed(replacement.Master()), 57600u);
    const std::uint8_t byte = 0x33;
    EXPECT_EQ(Com_Write(kPort, 1, &byte), 1);
    EXPECT_EQ(replacement.Read(1, 2000), Bytes{0x33});

    std::uint8_t in = 0;
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(Com_Read(kPort, 1, &in), 0);
    // The reopened port uses the open-time limits, 1000 + 200 × 1 = 1200, and not the earlier
    // setting, which would give 4000 + 4000.
    EXPECT_LT(ElapsedWarped(start), 1200u + 2500u); // 1000 + 200, not 4000 + 4000
    EXPECT_GE(ElapsedWarped(start) + 2, 1200u);
}

// With no device behind the name, the port stays closed and writes fail. m_opened is cleared so
// TearDown does not close it again.
TEST_F(SerialPortTest, vanished_device_without_a_replacement_leaves_the_port_closed)
{
    OpenPort();
    std::atomic<int> result{-1};
    std::thread reader([&] {
        std::uint8_t byte;
        result = Com_Read(kPort, 1, &byte);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pty.CloseMaster();
    reader.join();
    EXPECT_EQ(result.load(), 0);
    const std::uint8_t byte = 1;
    EXPECT_EQ(Com_Write(kPort, 1, &byte), 0);
    m_opened = false;
}

TEST_F(SerialPortTest, environment_path_wins_over_the_simulator)
{
    // TESSARY_SIM points at an empty directory. The write still reaches the pty, so the
    // TRELINK_COM7 path is the one used.
    CPrivateDir simDir; // a directory, but nothing serves COM7 in it
    CEnvVar sim("TESSARY_SIM", simDir.Path().string());
    OpenPort();
    const std::uint8_t byte = 0x21;
    EXPECT_EQ(Com_Write(kPort, 1, &byte), 1);
    EXPECT_EQ(m_pty.Read(1, 2000), Bytes{0x21});
}

} // namespace
