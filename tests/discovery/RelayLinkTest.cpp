// The relay link to the auxiliary processor, against a scripted device that sees DTR.
#include "upgrade/ZarnCmd.h"

#include "platform/Clock.h"
#include "tests/discovery/SocketSerialPeer.h"
#include "tests/runlog/RunLogFixture.h"
#include "trelink/include/trelink.h"

#include <gtest/gtest.h>

#include <filesystem>

using testing_support::SocketSerialPeer;
using Bytes = SocketSerialPeer::Bytes;

namespace {

class RelayLinkTest : public ::testing::Test {
protected:
    // The device's socket lives in a folder of the test's own.
    void SetUp() override { m_dir = testing_support::MakeTempDir("relay"); }
    void TearDown() override
    {
        Com_Close(m_com);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Each test uses its own port number: relay modes last for the process.
    int Port() const { return m_com; }
    void UsePort(int com) { m_com = com; }

    std::filesystem::path m_dir;
    int m_com = 40;
};

struct StartCase {
    const char* name;
    Bytes answer;
    bool babble;
    int result;
};

class StartTable : public RelayLinkTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTable, start_sequence_wants_y_as_the_last_byte)
{
    const StartCase& c = GetParam();
    UsePort(41);
    SocketSerialPeer peer(Port(), m_dir.string(), {c.answer, nullptr, c.babble});
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(Port(), 115200), 1);
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(zarncmd_start(Port()), c.result);
    const std::uint64_t took = platform::NowMs() - start;
    EXPECT_GE(took, 1370u); // the pulses and the wait come before the first read
    // Even a relay that never goes quiet is given up on: pattern, one read, the drain bound
    // and one more read, with room for a slow machine.
    EXPECT_LT(took, 1370u + kRelayDrainLimitMs + 2 * 1200u + 10000u);
}

const StartCase kStarts[] = {
    {"y_alone", {'Y'}, false, 1},
    {"any_byte_then_y", {0x00, 'q', 'Y'}, false, 1},
    {"y_then_another_byte", {'Y', 'q'}, false, 0},
    {"silence", {}, false, 0},
    {"never_quiet", {'Y'}, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Relay, StartTable, ::testing::ValuesIn(kStarts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RelayLinkTest, start_sequence_is_the_dtr_pulse_pattern)
{
    UsePort(42);
    SocketSerialPeer peer(Port(), m_dir.string(), {{'Y'}, nullptr, false});
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(Port(), 115200), 1);
    ASSERT_EQ(zarncmd_start(Port()), 1);
    const auto changes = peer.DtrChanges();
    ASSERT_GE(changes.size(), 8u);
    const std::vector<SocketSerialPeer::DtrChange> last(changes.end() - 8, changes.end());
    for (std::size_t i = 0; i < last.size(); ++i)
        EXPECT_EQ(last[i].high, i % 2 == 1) << i;
    EXPECT_GE(last[1].at - last[0].at, 200u); // DTR low for 200 ms first
    for (std::size_t i = 2; i < last.size(); ++i)
        EXPECT_GE(last[i].at - last[i - 1].at, 10u);
}

TEST_F(RelayLinkTest, commands_succeed_only_on_y)
{
    UsePort(43);
    std::uint8_t reply = 'Y';
    std::mutex lock;
    SocketSerialPeer peer(Port(), m_dir.string(), {{'Y'}, [&](std::uint8_t) {
                                                       std::lock_guard<std::mutex> hold(lock);
                                                       return reply == 0 ? Bytes{} : Bytes{reply};
                                                   }, false});
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(Port(), 115200), 1);
    ASSERT_EQ(zarnstart(Port()), 1);
    EXPECT_EQ(zarn_relay_mode(Port()), RELAY_MODE_COMMAND);
    EXPECT_EQ(zarncmd_ping(Port()), 1);
    EXPECT_EQ(zarncmd_reboot(Port()), 1);
    {
        std::lock_guard<std::mutex> hold(lock);
        reply = 'N';
    }
    EXPECT_EQ(zarncmd_ping(Port()), 0);
    {
        std::lock_guard<std::mutex> hold(lock);
        reply = 0;
    }
    EXPECT_EQ(zarncmd_ping(Port()), 0);
    EXPECT_EQ(zarnavr(Port(), nullptr, nullptr), 0);
    EXPECT_EQ(zarn_relay_mode(Port()), RELAY_MODE_COMMAND); // a refused 'V' changes nothing
    EXPECT_EQ(peer.Received(), (Bytes{'P', 'R', 'P', 'P', 'V'}));
}

int g_messages = 0;
int CountMessage(const char*, ...)
{
    ++g_messages;
    return 1;
}
int g_progress = -1;
void NoteProgress(int percent) { g_progress = percent; }

TEST_F(RelayLinkTest, programming_mode_registers_the_port_and_reads_with_short_timeouts)
{
    UsePort(44);
    // After 'V' the relay answers the frame 0xAA 'S' with 'Y' and three data bytes.
    SocketSerialPeer peer(Port(), m_dir.string(), {{'Y'}, [](std::uint8_t b) {
                                                       if (b == 'S')
                                                           return Bytes{'Y', 0x1E, 0x96, 0x09};
                                                       return b == 0xAA ? Bytes{} : Bytes{'Y'};
                                                   }, false});
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(Com_Open(Port(), 115200), 1);
    // Not in programming mode: nothing goes over the port.
    std::uint8_t buffer[4] = {};
    const std::uint8_t frame[] = {0xAA, 'S'};
    EXPECT_EQ(zarnavr_write(Port(), 2, frame), 0);
    EXPECT_EQ(zarnavr_read(Port(), 4, buffer), 0);
    ASSERT_EQ(zarnstart(Port()), 1);
    EXPECT_EQ(zarnavr_write(Port(), 2, frame), 0);
    EXPECT_TRUE(peer.Received().empty());

    ASSERT_EQ(zarnavr(Port(), CountMessage, NoteProgress), 1);
    EXPECT_EQ(zarn_relay_mode(Port()), RELAY_MODE_PROGRAMMING);
    const AvrPort& record = zarnavr_port(Port());
    EXPECT_EQ(record.device, 0);
    EXPECT_EQ(record.read, &zarnavr_read);
    EXPECT_EQ(record.write, &zarnavr_write);
    zarnavr_port_message(Port(), "hello");
    zarnavr_port_progress(Port(), 42);
    EXPECT_EQ(g_messages, 1);
    EXPECT_EQ(g_progress, 42);

    EXPECT_EQ(zarnavr_port_write(Port(), 2, frame), 1);
    EXPECT_EQ(zarnavr_port_read(Port(), 4, buffer), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{'Y', 0x1E, 0x96, 0x09}));

    // A silent relay: three failed reads of about 400 ms each, then failure.
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(zarnavr_read(Port(), 1, buffer), 0);
    EXPECT_GE(platform::NowMs() - start, 3 * 350u);

    // Back to command mode with the start sequence.
    ASSERT_EQ(zarnstart(Port()), 1);
    EXPECT_EQ(zarnavr_read(Port(), 1, buffer), 0);
}

TEST(RelayPortRecord, every_low_byte_of_a_port_number_has_its_own_record)
{
    EXPECT_NE(&zarnavr_port(64), &zarnavr_port(0));
    EXPECT_EQ(&zarnavr_port(64 + 256), &zarnavr_port(64));
    EXPECT_EQ(zarnavr_port_read(200, 1, nullptr), 0); // empty record: no operation
    zarnavr_port_message(200, "nobody listens");       // empty sink: skipped
}

} // namespace
