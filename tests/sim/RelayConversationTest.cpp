// The auxiliary relay and the modelled ATmega, driven as the wire format describes them:
// the DTR start sequence, one-byte relay commands and framed programming instructions.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/Clock.h"
#include "tools/imagegen/ImageGen.h"
#include "trelink.h"

using simtest::SimHarness;

namespace {

// The port number every test here opens. SimHarness's destructor closes ports 1 to 64, so each
// test starts with this port free.
constexpr int kPort = 4;

// The start sequence: a signal on DTR alone; the relay ends it with bytes, 'Y' last.
bool RelayStart(int port)
{
    // Stale bytes would otherwise be taken as the relay's closing bytes.
    Com_PurgeRead(port);
    // DTR goes low for 200 ms and back high, then gets three 10 ms low pulses. The single-pulse
    // test shows that one pulse leaves the line in AT mode.
    Com_SetDtr(port, 0);
    platform::SleepMs(200);
    Com_SetDtr(port, 1);
    platform::SleepMs(10);
    for (int i = 0; i < 3; ++i) {
        Com_SetDtr(port, 0);
        platform::SleepMs(10);
        Com_SetDtr(port, 1);
        platform::SleepMs(10);
    }
    // Waits for the relay's answer, then lets each read wait at most 1000 ms.
    platform::SleepMs(1100);
    Com_SetReadTimeout(port, 1000);
    std::uint8_t last = 0;
    std::uint8_t b = 0;
    // At least one byte must arrive. After that, bytes are drained until a read times out, and
    // only the last byte decides: 'x','Y' passes, while 'Y','x' fails.
    if (Com_Read(port, 1, &b) != 1)
        return false;
    do
        last = b;
    while (Com_Read(port, 1, &b) == 1);
    return last == 'Y';
}

// Returns the single reply byte, or 0 when none arrives within ReadBytes' default wait, so a
// silent relay never compares equal to 'Y' or 'N'.
std::uint8_t RelayCommand(int port, std::uint8_t command)
{
    Com_PurgeRead(port);
    Com_Write(port, 1, &command);
    const auto reply = simtest::ReadBytes(port, 1);
    return reply.empty() ? 0 : reply[0];
}

// One programming frame: 0xAA, letter, arguments; reply 'Y' and `replyLen` data bytes.
bool Avr(int port, std::vector<std::uint8_t> frame, std::size_t replyLen, std::vector<std::uint8_t>* data = nullptr)
{
    // Prepends the frame marker, so {'s', 1} goes on the wire as 0xAA, 's', 1.
    frame.insert(frame.begin(), 0xAA);
    Com_PurgeRead(port);
    Com_Write(port, static_cast<int>(frame.size()), frame.data());
    // The buffer holds the 'Y' status plus replyLen data bytes; with replyLen 0 only the status is
    // read. On failure, `data` is left untouched.
    std::vector<std::uint8_t> reply(replyLen + 1);
    Com_SetReadTimeout(port, 5000);
    if (Com_Read(port, static_cast<int>(reply.size()), reply.data()) != 1 || reply[0] != 'Y')
        return false;
    if (data)
        data->assign(reply.begin() + 1, reply.end());
    return true;
}

// Polls 'r' up to 50 times, 2 ms apart. A nonzero data byte means ready. A failed frame returns
// false at once, and so do 50 zero replies.
bool WaitReady(int port)
{
    for (int i = 0; i < 50; ++i) {
        std::vector<std::uint8_t> d;
        if (!Avr(port, {'r'}, 1, &d))
            return false;
        if (d[0] != 0)
            return true;
        platform::SleepMs(2);
    }
    return false;
}

// Drives one programming pass over `port`. EnterProgramming must succeed first; the tests then
// call Erase, WritePage for each page, WriteFuses, Read and Reboot in that order.
struct Programmer {
    int port;
    // WritePage sends the word index i as one byte, so this must stay at most 256.
    std::uint16_t pageWords = 128;

    bool EnterProgramming()
    {
        // Short-circuit order matters: the start sequence, then relay 'P' and 'V' each answered
        // 'Y', then the '#' frame. The first failure skips the rest.
        return RelayStart(port) && RelayCommand(port, 'P') == 'Y' && RelayCommand(port, 'V') == 'Y' &&
               Avr(port, {'#'}, 0);
    }
    // Erase waits for ready before returning, so the first page load never starts while 'r' still
    // answers zero.
    bool Erase() { return Avr(port, {'!'}, 0) && WaitReady(port); }
    bool WritePage(const std::vector<std::uint8_t>& image, std::uint16_t firstWord)
    {
        for (std::uint16_t i = 0; i < pageWords; ++i) {
            // Word i of the page sits at byte 2*(firstWord+i), low byte first. For example,
            // firstWord 128 and i 3 give bytes 262 and 263.
            const std::size_t at = (std::size_t{firstWord} + i) * 2;
            // Past the end of the image the page is padded with 0xFF, so a last partial page still
            // loads all pageWords words.
            const std::uint8_t lo = at < image.size() ? image[at] : 0xFF;
            const std::uint8_t hi = at + 1 < image.size() ? image[at + 1] : 0xFF;
            if (!Avr(port, {'L', static_cast<std::uint8_t>(i), lo}, 0) || !Avr(port, {'H', static_cast<std::uint8_t>(i), hi}, 0))
                return false;
        }
        // Waits for ready both before and after the 'W' commit. Its word address goes big-endian:
        // 0x0180 is sent as 0x01, 0x80.
        return WaitReady(port) &&
               Avr(port, {'W', static_cast<std::uint8_t>(firstWord >> 8), static_cast<std::uint8_t>(firstWord)}, 0) &&
               WaitReady(port);
    }
    bool WriteFuses()
    {
        // Each fuse frame is followed by WaitReady. The tests read the same four values back with
        // the lower-case letters.
        return Avr(port, {'E', 0xFE}, 0) && WaitReady(port) && Avr(port, {'G', 0x99}, 0) && WaitReady(port) &&
               Avr(port, {'F', 0x77}, 0) && WaitReady(port) && Avr(port, {'K', 0xEA}, 0) && WaitReady(port);
    }
    std::vector<std::uint8_t> Read(std::size_t bytes)
    {
        std::vector<std::uint8_t> out;
        // Reads one word per step. For 5 bytes the loop reads words 0 to 2, giving six bytes, and
        // resize trims the result to 5.
        for (std::size_t w = 0; w * 2 < bytes; ++w) {
            std::vector<std::uint8_t> hi, lo;
            // Word addresses are cut to 16 bits to fit the frame's two address bytes.
            const auto a = static_cast<std::uint16_t>(w);
            if (!Avr(port, {'h', static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)}, 1, &hi) ||
                !Avr(port, {'l', static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)}, 1, &lo))
                return {};
            // Low byte first, the same order WritePage takes from the image, so the result
            // compares directly with it.
            out.push_back(lo[0]);
            out.push_back(hi[0]);
        }
        out.resize(bytes);
        return out;
    }
    // Reboot needs a new start sequence, and then 'P' and 'R' must both be answered 'Y'.
    bool Reboot() { return RelayStart(port) && RelayCommand(port, 'P') == 'Y' && RelayCommand(port, 'R') == 'Y'; }
};

TEST(Relay, start_sequence_and_commands_are_answered_with_Y)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    ASSERT_TRUE(RelayStart(kPort));
    EXPECT_EQ('Y', RelayCommand(kPort, 'P'));
    // 'Q' is answered 'N', which shows the reply depends on the command and is not always 'Y'.
    EXPECT_EQ('N', RelayCommand(kPort, 'Q'));
    // The "line" state names who holds the serial line: "relay" here, "at" in the single-pulse
    // test.
    EXPECT_EQ("relay", sim.State("line"));
    // While the relay holds the line, AT text is not interpreted.
    EXPECT_EQ(std::string::npos, simtest::At(kPort, "AT", 1000).find("OK"));
}

TEST(Relay, a_single_dtr_pulse_does_not_start_it)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // One 100 ms low pulse between high levels, followed by a 1500 ms wait. The line must stay
    // "at", and AT commands must still work.
    Com_SetDtr(kPort, 1);
    platform::SleepMs(100);
    Com_SetDtr(kPort, 0);
    platform::SleepMs(100);
    Com_SetDtr(kPort, 1);
    platform::SleepMs(1500);
    EXPECT_EQ("at", sim.State("line"));
    EXPECT_NE(std::string::npos, simtest::At(kPort, "AT").find("\r\nOK\r\n"));
}

TEST(Relay, reads_the_signature_of_its_atmega)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    Programmer prog{kPort};
    ASSERT_TRUE(prog.EnterProgramming());
    std::vector<std::uint8_t> sig;
    for (std::uint8_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> d;
        ASSERT_TRUE(Avr(kPort, {'s', i}, 1, &d));
        sig.push_back(d[0]);
    }
    EXPECT_EQ((std::vector<std::uint8_t>{0x1E, 0x96, 0x0A}), sig); // ATmega644P
    std::vector<std::uint8_t> echo;
    // '~' returns its argument byte, so 0x5A comes back unchanged.
    ASSERT_TRUE(Avr(kPort, {'~', 0x5A}, 1, &echo));
    EXPECT_EQ(0x5A, echo[0]);
}

TEST(AtmegaProgramming, a_complete_pass_reads_back_and_changes_the_reported_version)
{
    // restart-ms sets the simulated restart time; the wait below allows up to 60000 warped ms.
    SimHarness sim("phone-outdated", {{"restart-ms", "1000"}});
    const auto image = imagegen::MakeAtmegaFlash("9580", "RU17002");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    Programmer prog{kPort};
    ASSERT_TRUE(prog.EnterProgramming());
    ASSERT_TRUE(prog.Erase());
    // Steps through the image one page of pageWords words at a time. A 600-byte image is written
    // at words 0, 128 and 256, with the last page padded.
    for (std::size_t w = 0; w * 2 < image.size(); w += prog.pageWords)
        ASSERT_TRUE(prog.WritePage(image, static_cast<std::uint16_t>(w))) << "page at word " << w;
    ASSERT_TRUE(prog.WriteFuses());
    std::vector<std::uint8_t> fuses;
    for (std::uint8_t letter : {'e', 'g', 'f', 'k'}) {
        std::vector<std::uint8_t> d;
        ASSERT_TRUE(Avr(kPort, {letter}, 1, &d));
        fuses.push_back(d[0]);
    }
    EXPECT_EQ((std::vector<std::uint8_t>{0xFE, 0x99, 0x77, 0xEA}), fuses);
    // Reads back exactly image.size() bytes, so the padding beyond the image is not compared.
    EXPECT_EQ(image, prog.Read(image.size()));
    ASSERT_TRUE(prog.Reboot());
    // The port is closed before the wait and reopened once the handset reports one restart and
    // mode "phone".
    Com_Close(kPort);

    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts") == "1" && sim.State("mode") == "phone"; }, 60000));
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // The handset now reports the version given to MakeAtmegaFlash for the image just written.
    EXPECT_EQ(std::vector<std::string>{"9580"}, simtest::InfoLines(simtest::At(kPort, "AT+FWVER=2"), "AT+FWVER=2"));
}

TEST(AtmegaProgramming, an_interrupted_pass_leaves_the_handset_in_auxiliary_upgrade_mode)
{
    SimHarness sim("phone-outdated", {{"restart-ms", "1000"}});
    const auto image = imagegen::MakeAtmegaFlash("9580", "RU17002");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    Programmer prog{kPort};
    ASSERT_TRUE(prog.EnterProgramming());
    ASSERT_TRUE(prog.Erase());
    // Writes only four pages, words 0 to 511, and skips the fuses before Reboot.
    for (std::uint16_t w = 0; w < 4 * prog.pageWords; w += prog.pageWords)
        ASSERT_TRUE(prog.WritePage(image, w));
    ASSERT_TRUE(prog.Reboot());
    Com_Close(kPort);

    ASSERT_TRUE(simtest::WaitFor([&] { return sim.State("restarts") == "1" && sim.State("mode") != "restarting"; }, 60000));
    EXPECT_EQ("atmega-upgrade", sim.State("mode"));
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    // In this mode the handset gives no AT answer at all within 1500 ms.
    EXPECT_EQ("", simtest::At(kPort, "ATE1V1Q0", 1500));
    // The relay still answers, so the handset can be programmed again.
    EXPECT_TRUE(RelayStart(kPort));
}

} // namespace

namespace {

TEST(RelayFaults, refused_page_write_and_silent_relay_are_counted)
{
    SimHarness sim("phone-outdated");
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    Programmer prog{kPort};
    ASSERT_TRUE(prog.EnterProgramming());
    ASSERT_TRUE(prog.Erase());
    // The fault strikes once: the first WritePage fails, and the identical retry succeeds.
    ASSERT_EQ("OK", sim.Control("TEST FAULT avr-write-fail 1").final);
    // 256 bytes is exactly one 128-word page, so no padding is involved.
    const std::vector<std::uint8_t> page(256, 0x11);
    EXPECT_FALSE(prog.WritePage(page, 0));
    EXPECT_TRUE(prog.WritePage(page, 0));
    EXPECT_TRUE(sim.Control("TEST FAULTS").Has("STRUCK avr-write-fail 1"));

    // The port is closed before relay-silent is armed and reopened afterwards.
    Com_Close(kPort);
    ASSERT_EQ("OK", sim.Control("TEST FAULT relay-silent 1").final);
    ASSERT_EQ(1, Com_Open(kPort, 115200));
    EXPECT_FALSE(RelayStart(kPort));
    const std::string struck = sim.Control("TEST FAULTS").lines.back();
    // rfind at position 0 is a prefix test. Only the last FAULTS line is checked, and whatever
    // follows the prefix is not.
    EXPECT_EQ(0u, struck.rfind("STRUCK relay-silent ", 0)) << struck;
}

} // namespace
