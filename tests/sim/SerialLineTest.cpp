// The serial socket as a line: one holder at a time, re-opened at once after a close,
// and with wire time on, every byte takes the time of one character at the baud rate.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "trelink.h"

namespace {

// Warped milliseconds from sending `n` echoed bytes until the last echo is back.
std::uint64_t EchoTime(int baud, std::size_t n)
{
    EXPECT_EQ(1, Com_Open(4, static_cast<std::uint32_t>(baud)));
    const std::string text(n, 'A');
    const std::uint64_t start = platform::NowMs();
    simtest::Send(4, text);
    const std::string back = simtest::ReadUntil(4, [n](const std::string& t) { return t.size() >= n; }, 120000);
    const std::uint64_t took = platform::NowMs() - start;
    EXPECT_EQ(text, back);
    Com_Close(4);
    return took;
}

TEST(WireTime, bytes_take_the_time_of_the_hosts_baud_rate)
{
    simtest::SimHarness sim("phone-outdated", {}, true);
    // 1000 characters of 10 bits: 1042 ms at 9600 baud, 87 ms at 115200 baud. Lower
    // bounds only: a busy machine can only make it slower.
    EXPECT_GE(EchoTime(9600, 1000), 1000u);
    EXPECT_GE(EchoTime(115200, 1000), 85u);
}

TEST(SerialLine, port_can_be_reopened_at_once_after_closing)
{
    simtest::SimHarness sim("phone-outdated");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(1, Com_Open(4, 115200)) << "round " << i;
        ASSERT_NE(std::string::npos, simtest::At(4, "AT").find("\r\nOK\r\n")) << "round " << i;
        Com_Close(4);
    }
}

TEST(SerialLine, a_second_holder_is_turned_away_while_the_port_is_open)
{
    simtest::SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(4, 115200));
    sim::Fd second = sim::ConnectUnix(sim.Dir() + "/COM4.sock");
    ASSERT_TRUE(second.Valid());
    char byte = 0;
    // The device closes the newcomer's connection at once: it reads the end of stream.
    EXPECT_EQ(0, ::recv(second.Get(), &byte, 1, 0));
    EXPECT_NE(std::string::npos, simtest::At(4, "AT").find("\r\nOK\r\n"));
}

} // namespace
