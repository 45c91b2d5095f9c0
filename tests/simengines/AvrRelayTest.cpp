// The auxiliary-processor relay and the modelled ATmega, driven with the host's DTR
// patterns and byte frames as they appear on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/AvrRelay.h"
#include "tools/imagegen/ImageGen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::CAtmegaModel;
using sim::CAvrRelay;

// A DTR level that is set and then held for holdMs of simulated time.
struct DtrStep {
    bool level;
    std::uint64_t holdMs;
};

// The host's zarncmd_start pattern: low 200, high 10, three times (low 10, high 10).
std::vector<DtrStep> StartPattern(std::uint64_t stretch = 0)
{
    // stretch lengthens every phase. StartPattern(80) gives low 280 and high 90, then three low 90
    // / high 90 pairs, eight steps in all.
    std::vector<DtrStep> s{{false, 200 + stretch}, {true, 10 + stretch}};
    for (int i = 0; i < 3; ++i) {
        s.push_back({false, 10 + stretch});
        s.push_back({true, 10 + stretch});
    }
    return s;
}

class RelayRig {
public:
    // The relay is built on chip, which is declared first and so is constructed before it.
    explicit RelayRig(sim::AvrPartId part = sim::AvrPartId::ATmega324P) : chip(part), relay(chip) {}

    void Advance(std::uint64_t ms)
    {
        // Runs every relay event due by now + ms in time order, then polls once at the end time.
        // Relay output is appended to line.
        const std::uint64_t end = now + ms;
        while (relay.NextEventMs() <= end) {
            // max keeps the clock from going backwards when an event is already overdue.
            now = std::max(now, relay.NextEventMs());
            const std::uint64_t before = relay.NextEventMs();
            relay.Poll(now, line);
            // Without this break, an event whose time Poll leaves unchanged would make the loop
            // spin forever.
            if (relay.NextEventMs() == before)
                break;
        }
        now = end;
        relay.Poll(now, line);
    }
    void Dtr(const std::vector<DtrStep>& steps)
    {
        for (const DtrStep& s : steps) {
            // Each edge is stamped with the current time before the hold elapses, so steps with
            // holdMs 0 share one timestamp.
            relay.OnDtr(s.level, now);
            Advance(s.holdMs);
        }
    }
    // zarncmd_start as the host runs it: the pattern, then 1100 ms before reading.
    Bytes Start()
    {
        // Clearing line first makes the return value hold only this start's answer.
        line.clear();
        Dtr(StartPattern());
        Advance(1100);
        return line;
    }
    Bytes Send(const Bytes& bytes)
    {
        Bytes out;
        // Send does not advance time, and its replies come back directly instead of going into
        // line.
        relay.OnBytes(bytes.data(), bytes.size(), now, out);
        return out;
    }
    // One programming frame: 0xAA, letter, arguments.
    Bytes Frame(std::uint8_t letter, Bytes args = {})
    {
        Bytes f{0xAA, letter};
        f.insert(f.end(), args.begin(), args.end());
        return Send(f);
    }
    void ToProgramming()
    {
        // Start answers 'Y', 'V' enters programming mode, and the '#' frame enables the chip for
        // programming.
        ASSERT_EQ(Start().back(), 'Y');
        ASSERT_EQ(Send({'V'}), Bytes{'Y'});
        ASSERT_EQ(Frame('#'), Bytes{'Y'});
    }

    CAtmegaModel chip;
    CAvrRelay relay;
    std::uint64_t now = 5000; // DTR has been low since 0
    Bytes line;
};

TEST(RelayStart, host_start_sequence_is_answered_with_bytes_ending_in_y)
{
    RelayRig rig;
    const Bytes got = rig.Start();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 'Y');
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Command);
    // Reading the activation flag clears it, so a second read returns false.
    EXPECT_TRUE(rig.relay.TakeActivated());
    EXPECT_FALSE(rig.relay.TakeActivated());
    EXPECT_EQ(rig.relay.GetCounters().starts, 1u);
}

TEST(RelayStart, answer_arrives_before_the_host_reads_after_its_1100_ms_wait)
{
    RelayRig rig;
    rig.Dtr(StartPattern());
    const std::uint64_t lastEdge = rig.now;
    // The answer must be scheduled no later than 1100 ms after the last edge.
    ASSERT_LE(rig.relay.NextEventMs(), lastEdge + 1100);
    rig.Advance(1100);
    EXPECT_EQ(rig.line.back(), 'Y');
}

TEST(RelayStart, a_slower_host_with_stretched_pulses_is_still_recognised)
{
    RelayRig rig;
    rig.Dtr(StartPattern(80));
    rig.Advance(1100);
    ASSERT_FALSE(rig.line.empty());
    EXPECT_EQ(rig.line.back(), 'Y');
}

TEST(RelayStart, other_dtr_patterns_are_ignored)
{
    struct Case {
        const char* name;
        std::vector<DtrStep> steps;
    };
    std::vector<Case> cases = {
        {"port open: DTR low only", {{false, 2000}}},
        {"programmer raises DTR after open", {{false, 5}, {true, 2000}}},
        {"boot loader wake-up pulse", {{false, 100}, {true, 1000}}},
        {"close after use", {{true, 500}, {false, 2000}}},
        {"three rising edges", {{false, 200}, {true, 10}, {false, 10}, {true, 10}, {false, 10}, {true, 1500}}},
        {"wake-up twice", {{false, 100}, {true, 1000}, {false, 100}, {true, 1000}}},
        {"pulses too far apart",
         {{false, 200}, {true, 3500}, {false, 10}, {true, 3500}, {false, 10}, {true, 3500}, {false, 10},
          {true, 3500}}},
        {"long high phases between pulses",
         {{false, 200}, {true, 10}, {false, 10}, {true, 3500}, {false, 10}, {true, 10}, {false, 10}, {true, 1500}}},
        {"sequence ends low", {{false, 200}, {true, 10}, {false, 10}, {true, 10}, {false, 10}, {true, 10}, {false, 10},
                               {true, 10}, {false, 2000}}},
    };
    // Each pattern gets a fresh rig. None may produce a byte or leave Idle mode, even after
    // another 2000 ms.
    for (const Case& c : cases) {
        RelayRig rig;
        rig.Dtr(c.steps);
        rig.Advance(2000);
        EXPECT_TRUE(rig.line.empty()) << c.name;
        EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Idle) << c.name;
    }
}

TEST(RelayStart, edges_arriving_in_one_burst_are_still_recognised)
{
    // A busy simulator may take all of the host's DTR reports in one read.
    RelayRig rig;
    // Every hold is 0, so all eight edges arrive at the same instant.
    std::vector<DtrStep> steps;
    for (const DtrStep& s : StartPattern())
        steps.push_back({s.level, 0});
    rig.Dtr(steps);
    rig.Advance(1100);
    ASSERT_FALSE(rig.line.empty());
    EXPECT_EQ(rig.line.back(), 'Y');
}

TEST(RelayStart, line_bytes_during_the_pattern_cancel_it)
{
    RelayRig rig;
    auto steps = StartPattern();
    // Line bytes are sent after the first three steps, and then the rest of the pattern follows.
    rig.Dtr({steps[0], steps[1], steps[2]});
    rig.Send({'A', 'T', '\r'});
    rig.Dtr({steps.begin() + 3, steps.end()});
    rig.Advance(1100);
    EXPECT_TRUE(rig.line.empty());
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Idle);
}

TEST(RelayStart, repeated_level_reports_are_not_edges)
{
    RelayRig rig;
    // A host that reports the same level again between pulses still gives the sequence.
    std::vector<DtrStep> steps;
    // Each level is reported twice: first with no hold, then as the real step.
    for (const DtrStep& s : StartPattern()) {
        steps.push_back({s.level, 0});
        steps.push_back(s);
    }
    rig.Dtr(steps);
    rig.Advance(1100);
    ASSERT_FALSE(rig.line.empty());
    EXPECT_EQ(rig.line.back(), 'Y');
}

TEST(RelayStart, silent_relay_answers_nothing)
{
    RelayRig rig;
    rig.relay.SetSilent(true);
    EXPECT_TRUE(rig.Start().empty());
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Idle);
}

TEST(RelayCommands, each_command_byte_gets_its_answer)
{
    struct Case {
        std::uint8_t cmd;
        std::uint8_t answer;
        CAvrRelay::Mode modeAfter;
        bool restart;
    } cases[] = {
        {'P', 'Y', CAvrRelay::Mode::Command, false},
        {'R', 'Y', CAvrRelay::Mode::Command, true},
        {'V', 'Y', CAvrRelay::Mode::Programming, false},
        {'X', 'N', CAvrRelay::Mode::Command, false},
        {0xAA, 'N', CAvrRelay::Mode::Command, false},
    };
    for (const Case& c : cases) {
        RelayRig rig;
        rig.Start();
        EXPECT_EQ(rig.Send({c.cmd}), Bytes{c.answer}) << c.cmd;
        EXPECT_EQ(rig.relay.GetMode(), c.modeAfter) << c.cmd;
        EXPECT_EQ(rig.relay.TakeRestartRequest(), c.restart) << c.cmd;
    }
}

TEST(RelayCommands, idle_relay_ignores_bytes_and_reset_returns_to_idle)
{
    RelayRig rig;
    // Before a start sequence, command bytes get no answer at all.
    EXPECT_TRUE(rig.Send({'P'}).empty());
    rig.Start();
    ASSERT_EQ(rig.Send({'R'}), Bytes{'Y'});
    ASSERT_TRUE(rig.relay.TakeRestartRequest());
    rig.relay.Reset();
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Idle);
    EXPECT_TRUE(rig.Send({'P'}).empty());
}

TEST(RelayCommands, refused_commands_answer_n_then_work_again)
{
    RelayRig rig;
    rig.Start();
    // The next two commands are answered 'N' and not carried out, so 'V' leaves the mode at
    // Command until it is sent again.
    rig.relay.RefuseNext(2);
    EXPECT_EQ(rig.Send({'P'}), Bytes{'N'});
    EXPECT_EQ(rig.Send({'V'}), Bytes{'N'});
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Command);
    EXPECT_EQ(rig.Send({'V'}), Bytes{'Y'});
}

TEST(RelayCommands, start_sequence_from_programming_mode_returns_to_command_mode)
{
    RelayRig rig;
    rig.ToProgramming();
    EXPECT_EQ(rig.Start().back(), 'Y');
    EXPECT_EQ(rig.relay.GetMode(), CAvrRelay::Mode::Command);
    EXPECT_EQ(rig.Send({'P'}), Bytes{'Y'});
}

TEST(RelayProgramming, signature_echo_and_fuse_reads)
{
    RelayRig rig;
    rig.ToProgramming();
    // '~' echoes its argument. 's' returns signature byte 0..2. 'k' reads the lock byte. An
    // unknown letter gets 'N'.
    EXPECT_EQ(rig.Frame('~', {0x5C}), (Bytes{'Y', 0x5C}));
    EXPECT_EQ(rig.Frame('~', {0xAA}), (Bytes{'Y', 0xAA}));
    EXPECT_EQ(rig.Frame('s', {0}), (Bytes{'Y', 0x1E}));
    EXPECT_EQ(rig.Frame('s', {1}), (Bytes{'Y', 0x95}));
    EXPECT_EQ(rig.Frame('s', {2}), (Bytes{'Y', 0x08}));
    EXPECT_EQ(rig.Frame('k'), (Bytes{'Y', 0xFF}));
    EXPECT_EQ(rig.Frame('?'), Bytes{'N'});
}

TEST(RelayProgramming, other_parts_report_their_signatures)
{
    struct Case {
        sim::AvrPartId part;
        Bytes sig;
    } cases[] = {{sim::AvrPartId::ATmega164P, {0x1E, 0x94, 0x0A}},
                 {sim::AvrPartId::ATmega644P, {0x1E, 0x96, 0x0A}},
                 {sim::AvrPartId::ATmega640, {0x1E, 0x96, 0x08}},
                 {sim::AvrPartId::ATmega1280, {0x1E, 0x97, 0x03}}};
    for (const Case& c : cases) {
        RelayRig rig(c.part);
        rig.ToProgramming();
        for (std::uint8_t i = 0; i < 3; ++i)
            EXPECT_EQ(rig.Frame('s', {i}), (Bytes{'Y', c.sig[i]}));
    }
}

TEST(RelayProgramming, before_programming_enable_the_chip_does_not_listen)
{
    RelayRig rig;
    rig.Start();
    ASSERT_EQ(rig.Send({'V'}), Bytes{'Y'});
    // Without the '#' enable, the signature reads 0xFF and the ready poll 'r' reads 0.
    EXPECT_EQ(rig.Frame('s', {0}), (Bytes{'Y', 0xFF}));
    EXPECT_EQ(rig.Frame('r'), (Bytes{'Y', 0}));
}

TEST(RelayProgramming, chip_erase_keeps_the_chip_busy_until_it_is_done)
{
    RelayRig rig;
    rig.ToProgramming();
    ASSERT_EQ(rig.Frame('!'), Bytes{'Y'});
    // The ready poll 'r' reads 0 while the erase runs and 1 once 10 ms have passed.
    EXPECT_EQ(rig.Frame('r'), (Bytes{'Y', 0}));
    rig.Advance(10); // the host sleeps 10 ms, then polls
    EXPECT_EQ(rig.Frame('r'), (Bytes{'Y', 1}));
    EXPECT_EQ(rig.chip.GetCounters().chipErases, 1u);
}

// Loads one page through 'L'/'H' frames and commits it with 'W'.
void WritePage(RelayRig& rig, std::uint16_t wordAddress, const std::vector<std::uint16_t>& words)
{
    // For word i, 'L' loads the low byte and 'H' the high byte, and 'W' then commits at the
    // big-endian word address. Only the low 8 bits of i are sent, and a failed ASSERT returns from
    // WritePage only.
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(rig.Frame('L', {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(words[i])}), Bytes{'Y'});
        ASSERT_EQ(rig.Frame('H', {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(words[i] >> 8)}), Bytes{'Y'});
    }
    ASSERT_EQ(rig.Frame('W', {static_cast<std::uint8_t>(wordAddress >> 8), static_cast<std::uint8_t>(wordAddress)}),
              Bytes{'Y'});
}

std::uint16_t ReadWord(RelayRig& rig, std::uint16_t address)
{
    // 'h' and 'l' read the high and low byte of one word; each answer is 'Y' followed by the byte.
    const Bytes a{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    const Bytes h = rig.Frame('h', a), l = rig.Frame('l', a);
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(l.size(), 2u);
    return static_cast<std::uint16_t>((h.at(1) << 8) | l.at(1));
}

TEST(RelayProgramming, page_write_only_clears_bits_and_the_buffer_starts_erased_again)
{
    RelayRig rig;
    rig.ToProgramming();
    rig.Frame('!');
    rig.Advance(10);
    WritePage(rig, 0x0040, {0x0F0F, 0x1234});
    // Each page write needs 5 ms before the chip answers again.
    rig.Advance(5);
    EXPECT_EQ(ReadWord(rig, 0x0040), 0x0F0F);
    EXPECT_EQ(ReadWord(rig, 0x0041), 0x1234);
    EXPECT_EQ(ReadWord(rig, 0x0042), 0xFFFF); // words not loaded stay erased
    // Without an erase a second write ANDs.
    WritePage(rig, 0x0040, {0xF0FF});
    rig.Advance(5);
    // 0x0F0F AND 0xF0FF = 0x000F. Word 0x0041 is unchanged because the buffer went back to 0xFFFF
    // after the first 'W'.
    EXPECT_EQ(ReadWord(rig, 0x0040), 0x000F);
    EXPECT_EQ(ReadWord(rig, 0x0041), 0x1234);
}

TEST(RelayProgramming, instructions_during_a_page_write_are_lost)
{
    RelayRig rig;
    rig.ToProgramming();
    rig.Frame('!');
    rig.Advance(10);
    WritePage(rig, 0, {0x1111});
    // Straight after 'W' the chip is busy, so 'r' reads 0, a word read returns 0xFFFF, and
    // busyViolations counts the lost instructions.
    EXPECT_EQ(rig.Frame('r'), (Bytes{'Y', 0}));
    EXPECT_EQ(ReadWord(rig, 0), 0xFFFF); // busy: reads are lost
    EXPECT_GT(rig.chip.GetCounters().busyViolations, 0u);
    rig.Advance(5);
    EXPECT_EQ(rig.Frame('r'), (Bytes{'Y', 1}));
    EXPECT_EQ(ReadWord(rig, 0), 0x1111);
}

TEST(RelayProgramming, fuses_and_lock_bits_are_written_and_read_back)
{
    RelayRig rig;
    rig.ToProgramming();
    const struct {
        std::uint8_t write, read, value;
    } fuses[] = {{'E', 'e', 0xFE}, {'G', 'g', 0x99}, {'F', 'f', 0x77}, {'K', 'k', 0xEA}};
    for (const auto& f : fuses) {
        ASSERT_EQ(rig.Frame(f.write, {f.value}), Bytes{'Y'});
        rig.Advance(5);
        EXPECT_EQ(rig.Frame(f.read), (Bytes{'Y', f.value})) << f.read;
    }
}

TEST(RelayProgramming, lock_bits_stop_flash_writes_until_a_chip_erase)
{
    RelayRig rig;
    rig.ToProgramming();
    // After lock byte 0xEA, a page write leaves flash erased and counts one lockedWrite. Only a
    // chip erase puts the lock byte back to 0xFF.
    rig.Frame('K', {0xEA});
    rig.Advance(5);
    WritePage(rig, 0, {0x0000});
    rig.Advance(5);
    EXPECT_EQ(ReadWord(rig, 0), 0xFFFF);
    EXPECT_EQ(rig.chip.GetCounters().lockedWrites, 1u);
    rig.Frame('!');
    rig.Advance(10);
    EXPECT_EQ(rig.Frame('k'), (Bytes{'Y', 0xFF}));
    WritePage(rig, 0, {0x0000});
    rig.Advance(5);
    EXPECT_EQ(ReadWord(rig, 0), 0x0000);
}

TEST(RelayProgramming, an_abandoned_frame_is_dropped_and_the_retry_understood)
{
    RelayRig rig;
    rig.ToProgramming();
    // 'L' needs two argument bytes, so this frame is incomplete. After 400 ms of silence it is
    // dropped, and the next 0xAA starts a new frame.
    EXPECT_TRUE(rig.Send({0xAA, 'L', 0x05}).empty()); // one byte lost on the way
    rig.Advance(400);
    EXPECT_EQ(rig.Frame('~', {0x42}), (Bytes{'Y', 0x42}));
}

TEST(RelayProgramming, whole_image_programmed_page_by_page_is_a_valid_image)
{
    RelayRig rig;
    const Bytes image = imagegen::MakeAtmegaFlash("9580", "RU17002");
    rig.ToProgramming();
    EXPECT_FALSE(rig.chip.CheckImage().valid);
    rig.Frame('!');
    rig.Advance(10);
    const std::size_t words = (image.size() + 1) / 2;
    // Programs pages of 64 words, little-endian byte pairs from the image. The last page is padded
    // with 0xFFFF.
    for (std::size_t a = 0; a < words; a += 64) {
        std::vector<std::uint16_t> page;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t w = a + i;
            page.push_back(w < words ? static_cast<std::uint16_t>(image[2 * w] | (image[2 * w + 1] << 8)) : 0xFFFF);
        }
        WritePage(rig, static_cast<std::uint16_t>(a), page);
        rig.Advance(5);
    }
    // Word 0x25FF holds bytes 0x4BFE and 0x4BFF, since 2 × 0x25FF = 0x4BFE.
    EXPECT_EQ(ReadWord(rig, 0x25FF), static_cast<std::uint16_t>(image[0x4BFE] | (image[0x4BFF] << 8)));
    const auto st = rig.chip.CheckImage();
    EXPECT_TRUE(st.valid) << st.reason;
    EXPECT_EQ(st.version, "9580");
    // Waiting 5 ms after each page keeps every instruction clear of a busy chip.
    EXPECT_EQ(rig.chip.GetCounters().busyViolations, 0u);
}

} // namespace
