// The link protocol against an independent device end (LinkPeer.h) on a pseudo-terminal.
#include "LinkPeer.h"

#include "trelink.h"

#include <atomic>
#include <mutex>

using namespace trelinktest;
using Reply = CLinkPeer::Reply;

namespace {

constexpr std::uint8_t kUpgrade = DPL_CHANNEL_UPGRADE;
constexpr std::uint8_t kDlog = DPL_CHANNEL_DLOG;
constexpr std::uint8_t kTpi = DPL_CHANNEL_TPI;
constexpr std::optional<std::uint8_t> kAckByte = 0x06;
constexpr std::optional<std::uint8_t> kNakByte = 0x15;

// Reads the library's counters for a link and fails the test if the read is refused. Tests
// subtract the m_before snapshot from the result, so they check only the change their own calls
// caused.
DplStats Stats(int link)
{
    DplStats stats{};
    EXPECT_EQ(Dpl_GetStats(link, &stats), 1);
    return stats;
}

// Joins the frame payloads in arrival order. The result equals the sent message only if every
// fragment arrived once and in order.
Bytes Concat(const std::vector<PeerFrame>& frames)
{
    Bytes out;
    for (const PeerFrame& frame : frames)
        out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

// Messages that reached a callback.
struct Delivered {
    int link;
    int subChannel;
    Bytes data;
};
// The callback runs on the library's delivery thread while the test thread reads the records, so
// both sides lock this mutex.
std::mutex g_deliveredMutex;
std::vector<Delivered> g_delivered;

// Copies the bytes into the record, so the record does not depend on the library's buffer after
// the call returns.
int RecordMessage(int link, int length, const uint8_t* data)
{
    std::lock_guard lock(g_deliveredMutex);
    g_delivered.push_back({link, 0, Bytes(data, data + length)});
    return 0;
}

// Does nothing. It exists to show that a second registration is refused and that a close clears a
// registration.
int OtherCallback(int, int, const uint8_t*) { return 0; }

// Returns a copy made under the lock, so the caller can inspect it while the callback keeps
// appending.
std::vector<Delivered> DeliveredSoFar()
{
    std::lock_guard lock(g_deliveredMutex);
    return g_delivered;
}

// Declaration order matters here. m_com points TRELINK_COM6 at the pty slave before SetUp calls
// Dpl_Open, and m_peer serves the master end of the same pty. Members are destroyed in reverse
// order, so the peer goes before the pty and the environment variables.
class LinkTest : public ::testing::Test {
protected:
    static constexpr int kLink = 6;

    // Records left by an earlier test are cleared before the link opens. The snapshot is taken
    // after Dpl_Open, so any counter changes the open itself causes are excluded from every
    // difference a test checks.
    void SetUp() override
    {
        {
            std::lock_guard lock(g_deliveredMutex);
            g_delivered.clear();
        }
        ASSERT_EQ(Dpl_Open(kLink, 115200), 1);
        m_before = Stats(kLink);
    }
    // Some tests close the link themselves, so this closes it only if it is still open. The drain
    // loop removes at most one message per pass, because || stops at the first poll that succeeds.
    // It ends only when all four queues report empty.
    void TearDown() override
    {
        if (Dpl_IsOpen(kLink)) {
            EXPECT_EQ(Dpl_Close(kLink), 1);
        }
        // The Upgrade channel's settings and all queues outlive a close: leave them clean.
        Dpl_UpgradeSetAckResponse(kLink, 0);
        Dpl_UpgradeRegisterCallback(kLink, nullptr);
        std::uint8_t buffer[DPL_MAX_MESSAGE];
        std::uint16_t length = 0;
        std::uint8_t sub = 0;
        while (Dpl_UpgradePollMsg(kLink, &length, buffer) || Dpl_TpiPollMsg(kLink, &length, buffer) ||
               Dpl_DlogPollMsg(kLink, &length, buffer) || Dpl_IpPollMsg(kLink, &sub, &length, buffer)) {
        }
    }

    // Returns nullopt whenever the poll does not return 1. Otherwise it copies exactly the length
    // the library wrote.
    std::optional<Bytes> PollUpgrade()
    {
        std::uint8_t buffer[DPL_MAX_MESSAGE];
        std::uint16_t length = 0xFFFF;
        if (Dpl_UpgradePollMsg(kLink, &length, buffer) != 1)
            return std::nullopt;
        return Bytes(buffer, buffer + length);
    }

    // Polls until a message arrives (the library queues it before it ACKs, so this is quick).
    std::optional<Bytes> AwaitUpgrade()
    {
        std::optional<Bytes> message;
        // The assignment inside the predicate keeps the last poll result. If nothing arrives
        // within the limit, message stays nullopt.
        Eventually([&] { return (message = PollUpgrade()).has_value(); }, 3000);
        return message;
    }

    CPrivateDir m_dir;
    CPty m_pty;
    CEnvVar m_com{"TRELINK_COM" + std::to_string(kLink), m_pty.SlavePath()};
    CEnvVar m_noSim{"TESSARY_SIM", std::nullopt};
    CLinkPeer m_peer{m_pty};
    // Counters as they stood right after SetUp opened the link.
    DplStats m_before{};
};

// --------------------------------------------------------------------- sending

struct FragmentCase {
    // The message length, and the length byte expected on each frame in sending order.
    std::uint16_t length;
    std::vector<std::uint8_t> lengthBytes;
};

// Makes gtest print the case as its message length.
void PrintTo(const FragmentCase& c, std::ostream* out) { *out << c.length; }

class LinkSendTest : public LinkTest, public ::testing::WithParamInterface<FragmentCase> {};

TEST_P(LinkSendTest, message_goes_out_in_fragments_of_255)
{
    const FragmentCase& c = GetParam();
    const Bytes message = Pattern(c.length, 3);
    EXPECT_EQ(Dpl_UpgradeSendMsg(kLink, c.length, message.data()), 1);
    // The send has already returned 1, and that required each frame to be ACKed. So every frame
    // has reached the peer by this point.
    const std::vector<PeerFrame> frames = m_peer.Frames();
    ASSERT_EQ(frames.size(), c.lengthBytes.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, kUpgrade);
        EXPECT_EQ(frames[i].lengthByte, c.lengthBytes[i]);
    }
    EXPECT_EQ(Concat(frames), message);
    EXPECT_EQ(m_peer.BadFrames(), 0u);
    // Each fragment is acknowledged separately. A 300-byte message therefore adds 2 to
    // framesAcked.
    EXPECT_EQ(Stats(kLink).framesAcked - m_before.framesAcked, c.lengthBytes.size());
}

// The cases show the length rule. Each fragment that has another after it carries 255 bytes and
// the length byte 0. The last fragment carries its own size. For example, 300 gives {0, 45}
// because 300 - 255 = 45, and 765 gives {0, 0, 255}. A lone 255-byte message keeps 255, because no
// fragment follows it.
INSTANTIATE_TEST_SUITE_P(Lengths, LinkSendTest,
                         ::testing::Values(FragmentCase{1, {1}}, FragmentCase{255, {255}}, FragmentCase{256, {0, 1}},
                                           FragmentCase{300, {0, 45}}, FragmentCase{510, {0, 255}},
                                           FragmentCase{765, {0, 0, 255}}),
                         [](const ::testing::TestParamInfo<FragmentCase>& p) {
                             return "length_" + std::to_string(p.param.length);
                         });

// A silent peer costs one ack time-out per try. Three time-outs make the frame fail, and the send
// returns 0.
TEST_F(LinkTest, unacknowledged_frame_is_tried_three_times_then_the_send_fails)
{
    m_peer.SetReplies({}, Reply::Silent);
    const Bytes message = Pattern(20, 1);
    EXPECT_EQ(Dpl_UpgradeSendMsg(kLink, 20, message.data()), 0);
    const DplStats after = Stats(kLink);
    EXPECT_EQ(after.ackTimeouts - m_before.ackTimeouts, 3u);
    EXPECT_EQ(after.framesFailed - m_before.framesFailed, 1u);
    EXPECT_EQ(after.framesAcked - m_before.framesAcked, 0u);
    const std::vector<PeerFrame> frames = m_peer.WaitFrames(3);
    ASSERT_EQ(frames.size(), 3u);
    for (const PeerFrame& frame : frames)
        EXPECT_EQ(frame.payload, message); // sent again unchanged
}

// The expectations show that a NAK does not cause an immediate resend. The sender still waits out
// one ack time-out, then repeats the frame, and the peer ACKs the second copy. That gives two
// frames in total.
TEST_F(LinkTest, nak_from_the_peer_pauses_and_the_frame_is_repeated_after_its_time_out)
{
    m_peer.SetReplies({Reply::Nak}, Reply::Ack);
    const Bytes message = Pattern(40, 9);
    EXPECT_EQ(Dpl_UpgradeSendMsg(kLink, 40, message.data()), 1);
    const DplStats after = Stats(kLink);
    EXPECT_EQ(after.naksReceived - m_before.naksReceived, 1u);
    EXPECT_EQ(after.ackTimeouts - m_before.ackTimeouts, 1u);
    EXPECT_EQ(after.framesAcked - m_before.framesAcked, 1u);
    EXPECT_EQ(m_peer.Frames().size(), 2u);
}

// Each 300-byte message goes out as two fragments, with length bytes 0 and 45. Two threads sending
// 5 messages each therefore give 20 frames. Checking each pair for the same channel id shows that
// no frame from the other sender slipped between a message's two fragments.
TEST_F(LinkTest, concurrent_senders_never_interleave_fragments)
{
    constexpr int kMessages = 5;
    std::atomic<int> failures{0};
    auto sender = [&](std::uint8_t seed, int (*send)(int, uint16_t, const void*)) {
        for (int i = 0; i < kMessages; ++i) {
            const Bytes message = Pattern(300, static_cast<std::uint8_t>(seed + i));
            if (send(kLink, 300, message.data()) != 1)
                ++failures;
        }
    };
    std::thread a(sender, 1, Dpl_UpgradeSendMsg);
    std::thread b(sender, 100, Dpl_TpiSendMsg);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<PeerFrame> frames = m_peer.Frames();
    ASSERT_EQ(frames.size(), 4u * kMessages);
    for (std::size_t i = 0; i < frames.size(); i += 2) {
        EXPECT_EQ(frames[i].lengthByte, 0);
        EXPECT_EQ(frames[i + 1].lengthByte, 45);
        EXPECT_EQ(frames[i].id, frames[i + 1].id);
    }
}

// The three rejected sends are a zero length, a link that was never opened, and a link that has
// been closed. None of them may put a byte on the line. TearDown skips its close because the link
// is already closed.
TEST_F(LinkTest, sending_needs_an_open_link_and_at_least_one_byte)
{
    const std::uint8_t byte = 1;
    EXPECT_EQ(Dpl_UpgradeSendMsg(kLink, 0, &byte), 0);
    EXPECT_EQ(Dpl_UpgradeSendMsg(40, 1, &byte), 0);
    ASSERT_EQ(Dpl_Close(kLink), 1);
    EXPECT_EQ(Dpl_UpgradeSendMsg(kLink, 1, &byte), 0);
    EXPECT_EQ(m_peer.Frames().size(), 0u);
}

// --------------------------------------------------------------------- receiving

class LinkReceiveTest : public LinkTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(LinkReceiveTest, message_of_up_to_two_fragments_is_polled_whole)
{
    // Until this is set, the library neither replies to Upgrade frames nor queues them.
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    const Bytes message = Pattern(GetParam(), 5);
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, message));
    // The frame comment above AwaitUpgrade says the message is queued before the ACK goes out.
    // That is why a single poll straight after SendMessage is enough here.
    EXPECT_EQ(PollUpgrade(), message);
    EXPECT_EQ(PollUpgrade(), std::nullopt);
}

// These lengths stay within two fragments, that is at most 510 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, LinkReceiveTest, ::testing::Values(1, 255, 256, 300, 510),
                         [](const ::testing::TestParamInfo<std::uint16_t>& p) {
                             return "length_" + std::to_string(p.param);
                         });

// 600 bytes go out as 255 + 255 + 90. The queued message is the second 0-marked fragment plus the
// final 90 bytes, which is bytes 255 to 599 (345 bytes). The first fragment is not kept.
TEST_F(LinkTest, longer_message_arrives_as_its_last_two_fragments)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    const Bytes message = Pattern(600, 2);
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, message));
    EXPECT_EQ(PollUpgrade(), Bytes(message.begin() + 255, message.end()));
}

TEST_F(LinkTest, bad_check_byte_is_answered_with_nak_and_nothing_is_queued)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    // The final true makes the peer send a wrong check byte.
    m_peer.SendFrame(kUpgrade, 3, {1, 2, 3}, true);
    EXPECT_EQ(m_peer.NextControl(), kNakByte);
    // Counted right after the NAK goes out.
    EXPECT_TRUE(Eventually([&] { return Stats(kLink).naksSent - m_before.naksSent == 1; }));
    // A frame with a bad check byte is not counted in framesReceived.
    EXPECT_EQ(Stats(kLink).framesReceived, m_before.framesReceived);
    EXPECT_EQ(PollUpgrade(), std::nullopt);
}

TEST_F(LinkTest, garbage_and_broken_frames_are_skipped_and_the_next_frame_is_taken)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    // Noise with no channel id in it is ignored without a reply.
    m_peer.SendRaw({0x00, 0xFF, 0x20, 0x03, 0x7E, 0x41});
    m_peer.SendFrame(kUpgrade, 2, {0xA1, 0xA2});
    EXPECT_EQ(m_peer.NextControl(), kAckByte);
    // Noise that starts like a frame costs one NAK, then the receiver hunts again.
    m_peer.SendRaw({kUpgrade, 0x02, 0x55, 0x66, 0x00, 0x03});
    EXPECT_EQ(m_peer.NextControl(), kNakByte);
    m_peer.SendFrame(kUpgrade, 1, {0xB1});
    EXPECT_EQ(m_peer.NextControl(), kAckByte);
    // A frame cut short: the silence after it ends it with a NAK.
    m_peer.SendRaw({kUpgrade, 0x10, 0x01, 0x02});
    // The NAK for a truncated frame comes only after the line stays silent, so this wait is longer
    // than the default.
    EXPECT_EQ(m_peer.NextControl(5000), kNakByte);
    m_peer.SendFrame(kUpgrade, 1, {0xC1});
    EXPECT_EQ(m_peer.NextControl(), kAckByte);

    EXPECT_EQ(PollUpgrade(), (Bytes{0xA1, 0xA2}));
    EXPECT_EQ(PollUpgrade(), (Bytes{0xB1}));
    EXPECT_EQ(PollUpgrade(), (Bytes{0xC1}));
    EXPECT_EQ(PollUpgrade(), std::nullopt);
    // Only the two broken frames cost a NAK. The noise without a channel id cost none.
    EXPECT_EQ(Stats(kLink).naksSent - m_before.naksSent, 2u);
}

// The TPI channel was never set to accept. Its frame is still counted in framesReceived, but it
// gets no reply and is not queued. Compare this with the bad check byte, which is NAKed and not
// counted.
TEST_F(LinkTest, frame_on_an_unaccepted_channel_gets_no_reply_and_is_not_queued)
{
    m_peer.SendFrame(kTpi, 2, {7, 7});
    EXPECT_EQ(m_peer.NextControl(400), std::nullopt);
    EXPECT_TRUE(Eventually([&] { return Stats(kLink).framesReceived - m_before.framesReceived == 1; }));
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    EXPECT_EQ(Dpl_TpiPollMsg(kLink, &length, buffer), 0);
}

// slots is how many one-frame messages the peer sends. counter points at the DplStats field that
// must rise by exactly one. In the ip case, id 0x82 uses the id scheme the sub-channel test shows,
// where 0x83 polled as sub-channel 3.
struct OverflowCase {
    const char* name;
    std::uint8_t id;
    int slots;
    std::uint32_t DplStats::*counter;
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }

class LinkOverflowTest : public LinkTest, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(LinkOverflowTest, full_queue_acknowledges_drops_and_counts)
{
    const OverflowCase& c = GetParam();
    // All three channels are switched on so that one body serves every case. The IP mask 0x7F sets
    // the low seven bits.
    ASSERT_EQ(Dpl_TpiSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_DlogSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_IpSetAckResponse(kLink, 0x7F, 1), 1);
    for (int i = 0; i < c.slots; ++i)
        ASSERT_TRUE(m_peer.SendMessage(c.id, {static_cast<std::uint8_t>(i), 0xEE})) << i; // every one is ACKed
    // Every message was ACKed, yet exactly one was counted as an overflow. So a queue holds slots
    // - 1 messages: 9 for TPI and IP, and 99 for Dlog.
    EXPECT_EQ(Stats(kLink).*c.counter - m_before.*c.counter, 1u);

    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    std::uint8_t sub = 0;
    // Every branch returns int, so the lambda's deduced return type is the same in all of them.
    auto poll = [&] {
        if (c.id == kTpi)
            return Dpl_TpiPollMsg(kLink, &length, buffer);
        if (c.id == kDlog)
            return Dpl_DlogPollMsg(kLink, &length, buffer);
        return Dpl_IpPollMsg(kLink, &sub, &length, buffer);
    };
    for (int i = 0; i < c.slots - 1; ++i) {
        ASSERT_EQ(poll(), 1) << i;
        EXPECT_EQ(length, 2);
        EXPECT_EQ(buffer[0], i); // the oldest first; the last one was dropped
    }
    EXPECT_EQ(poll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Queues, LinkOverflowTest,
                         ::testing::Values(OverflowCase{"tpi", kTpi, 10, &DplStats::tpiOverflows},
                                           OverflowCase{"dlog", kDlog, 100, &DplStats::dlogOverflows},
                                           OverflowCase{"ip", 0x82, 10, &DplStats::ipOverflows}),
                         [](const ::testing::TestParamInfo<OverflowCase>& p) { return std::string(p.param.name); });

TEST_F(LinkTest, message_whose_first_half_found_the_queue_full_is_dropped_whole)
{
    ASSERT_EQ(Dpl_TpiSetAckResponse(kLink, 1), 1);
    // Nine messages fill the TPI queue, matching the capacity found by the overflow test.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(m_peer.SendMessage(kTpi, {static_cast<std::uint8_t>(i)}));
    // The first half of a 300-byte message meets a full queue...
    m_peer.SendFrame(kTpi, 0, Pattern(255, 1));
    ASSERT_EQ(m_peer.NextControl(), kAckByte);
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    ASSERT_EQ(Dpl_TpiPollMsg(kLink, &length, buffer), 1); // ...then room appears
    // The queue has a free slot again, but this tail belongs to a message whose first half was
    // dropped. It must be dropped too, which is why the overflow count rises by two.
    m_peer.SendFrame(kTpi, 45, Pattern(45, 2));
    ASSERT_EQ(m_peer.NextControl(), kAckByte);
    EXPECT_EQ(Stats(kLink).tpiOverflows - m_before.tpiOverflows, 2u); // both fragments dropped
    for (int i = 1; i < 9; ++i) {
        ASSERT_EQ(Dpl_TpiPollMsg(kLink, &length, buffer), 1);
        EXPECT_EQ(length, 1);
        EXPECT_EQ(buffer[0], i);
    }
    EXPECT_EQ(Dpl_TpiPollMsg(kLink, &length, buffer), 0); // no half-stale message
}

// --------------------------------------------------------------------- channels

TEST_F(LinkTest, callback_takes_messages_on_the_delivery_thread_and_poll_returns_nothing)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_UpgradeRegisterCallback(kLink, RecordMessage), 1);
    // A second registration returns 0 while one is held. Passing nullptr is what releases it.
    EXPECT_EQ(Dpl_UpgradeRegisterCallback(kLink, OtherCallback), 0); // the first stays
    const Bytes message = Pattern(300, 4);
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, message));
    ASSERT_TRUE(Eventually([] { return DeliveredSoFar().size() == 1; }));
    EXPECT_EQ(DeliveredSoFar()[0].link, kLink);
    EXPECT_EQ(DeliveredSoFar()[0].data, message);
    EXPECT_EQ(PollUpgrade(), std::nullopt);

    ASSERT_EQ(Dpl_UpgradeRegisterCallback(kLink, nullptr), 1); // back to polling
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, {0x42}));
    EXPECT_EQ(AwaitUpgrade(), Bytes{0x42});
    // The count stays at 1, which shows the callback saw nothing after it was unregistered.
    EXPECT_EQ(DeliveredSoFar().size(), 1u);
}

TEST_F(LinkTest, ip_sub_channels_follow_the_acceptance_mask)
{
    // The mask 0x05 sets bits 0 and 2. Clearing bit 0 leaves bit 2, and the test's own note says
    // that bit is sub-channel 3, so only id 0x83 is accepted.
    ASSERT_EQ(Dpl_IpSetAckResponse(kLink, 0x05, 1), 1);
    ASSERT_EQ(Dpl_IpSetAckResponse(kLink, 0x01, 0), 1); // leaves sub-channel 3
    m_peer.SendFrame(0x81, 1, {0x11});
    EXPECT_EQ(m_peer.NextControl(400), std::nullopt);
    m_peer.SendFrame(0x83, 1, {0x33});
    EXPECT_EQ(m_peer.NextControl(), kAckByte);
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    std::uint8_t sub = 0;
    ASSERT_EQ(Dpl_IpPollMsg(kLink, &sub, &length, buffer), 1);
    EXPECT_EQ(sub, 3);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 0x33);

    const std::uint8_t byte = 0x99;
    // Sub-channels 0 and 8 are refused. Sub-channel 3 goes out under frame id 0x83.
    EXPECT_EQ(Dpl_IpSendMsg(kLink, 0, 1, &byte), 0);
    EXPECT_EQ(Dpl_IpSendMsg(kLink, 8, 1, &byte), 0);
    EXPECT_EQ(Dpl_IpSendMsg(kLink, 3, 1, &byte), 1);
    const std::vector<PeerFrame> frames = m_peer.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x83);
}

// --------------------------------------------------------------------- open and close

TEST_F(LinkTest, open_close_and_state_report_their_results)
{
    EXPECT_EQ(Dpl_IsOpen(kLink), 1);
    // Opening a link that is already open returns 0 and leaves it open.
    EXPECT_EQ(Dpl_Open(kLink, 115200), 0);
    EXPECT_EQ(Dpl_IsOpen(40), 0);
    EXPECT_EQ(Dpl_Open(33, 115200), 0);
    DplStats stats;
    EXPECT_EQ(Dpl_GetStats(40, &stats), 0);
    EXPECT_EQ(Dpl_Close(kLink), 1);
    EXPECT_EQ(Dpl_IsOpen(kLink), 0);
    EXPECT_EQ(Dpl_Close(kLink), 0);
    // Closing does not hide the counters. Tests can still read them after a close.
    EXPECT_EQ(Dpl_GetStats(kLink, &stats), 1); // counters stay readable
}

// After a close and reopen, the Upgrade accept setting and the queued messages remain. The Dlog
// setting and the TPI callback do not.
TEST_F(LinkTest, close_and_reopen_keep_only_the_upgrade_settings_and_the_queues)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_DlogSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_TpiRegisterCallback(kLink, OtherCallback), 1);
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, {0x01}));
    ASSERT_TRUE(m_peer.SendMessage(kDlog, {0x02}));

    ASSERT_EQ(Dpl_Close(kLink), 1);
    ASSERT_EQ(Dpl_Open(kLink, 115200), 1);

    m_peer.SendFrame(kDlog, 1, {0x03});
    EXPECT_EQ(m_peer.NextControl(400), std::nullopt); // Dlog accepts nothing now
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, {0x04}));  // Upgrade still does
    // Registering again succeeds. Had the old callback survived the close, this call would return
    // 0 as it does in the callback test.
    EXPECT_EQ(Dpl_TpiRegisterCallback(kLink, RecordMessage), 1); // the old one was cleared

    EXPECT_EQ(PollUpgrade(), Bytes{0x01}); // queued before the close
    EXPECT_EQ(PollUpgrade(), Bytes{0x04});
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    ASSERT_EQ(Dpl_DlogPollMsg(kLink, &length, buffer), 1);
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(Dpl_DlogPollMsg(kLink, &length, buffer), 0);
    // TearDown clears only the Upgrade callback, so the TPI callback registered here must be
    // removed here.
    Dpl_TpiRegisterCallback(kLink, nullptr);
}

// Upgrade settings made while the link is closed take effect when it next opens.
TEST_F(LinkTest, upgrade_settings_made_before_open_apply_once_open)
{
    ASSERT_EQ(Dpl_Close(kLink), 1);
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kLink, 1), 1);
    ASSERT_EQ(Dpl_Open(kLink, 115200), 1);
    ASSERT_TRUE(m_peer.SendMessage(kUpgrade, {0x77}));
    EXPECT_EQ(PollUpgrade(), Bytes{0x77});
}

// Two links of the library, joined by a null-modem relay between their two lines.
class LinkPairTest : public ::testing::Test {
protected:
    static constexpr int kA = 10;
    static constexpr int kB = 11;

    LinkPairTest()
        : m_relay([this] {
              while (!m_stop) {
                  pollfd fds[2] = {{m_a.Master(), POLLIN, 0}, {m_b.Master(), POLLIN, 0}};
                  // The 20 ms limit makes the loop check m_stop regularly even when the line is
                  // idle. Short or partial reads are passed on as they are.
                  if (::poll(fds, 2, 20) <= 0)
                      continue;
                  for (int i = 0; i < 2; ++i) {
                      if ((fds[i].revents & POLLIN) == 0)
                          continue;
                      std::uint8_t buffer[512];
                      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                      if (n > 0)
                          (i == 0 ? m_b : m_a).Write(Bytes(buffer, buffer + n));
                  }
              }
          })
    {
    }
    // This runs after TearDown has closed both links. The Upgrade setting and queue of kB outlive
    // a close, so they are reset here. The relay is stopped and joined before the ptys it reads
    // are destroyed.
    ~LinkPairTest() override
    {
        Dpl_UpgradeSetAckResponse(kB, 0);
        std::uint8_t buffer[DPL_MAX_MESSAGE];
        std::uint16_t length = 0;
        while (Dpl_UpgradePollMsg(kB, &length, buffer)) {
        }
        m_stop = true;
        m_relay.join();
    }
    void SetUp() override
    {
        ASSERT_EQ(Dpl_Open(kA, 115200), 1);
        ASSERT_EQ(Dpl_Open(kB, 115200), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(Dpl_Close(kA), 1);
        EXPECT_EQ(Dpl_Close(kB), 1);
    }

    CPrivateDir m_dir;
    CPty m_a;
    CPty m_b;
    CEnvVar m_comA{"TRELINK_COM" + std::to_string(kA), m_a.SlavePath()};
    CEnvVar m_comB{"TRELINK_COM" + std::to_string(kB), m_b.SlavePath()};
    CEnvVar m_noSim{"TESSARY_SIM", std::nullopt};
    std::atomic<bool> m_stop{false};
    std::thread m_relay;
};

TEST_F(LinkPairTest, message_crosses_between_two_links)
{
    ASSERT_EQ(Dpl_UpgradeSetAckResponse(kB, 1), 1);
    const Bytes message = Pattern(300, 8);
    EXPECT_EQ(Dpl_UpgradeSendMsg(kA, 300, message.data()), 1);
    std::uint8_t buffer[DPL_MAX_MESSAGE];
    std::uint16_t length = 0;
    ASSERT_TRUE(Eventually([&] { return Dpl_UpgradePollMsg(kB, &length, buffer) == 1; }));
    EXPECT_EQ(Bytes(buffer, buffer + length), message);
}

// B was never set to accept Upgrade, so it does not reply. A times out three times and fails the
// frame, and B counts all three copies as received.
TEST_F(LinkPairTest, receiver_not_accepting_makes_the_sender_fail_after_three_waits)
{
    const DplStats senderBefore = Stats(kA);
    const DplStats receiverBefore = Stats(kB);
    const std::uint8_t byte = 0x5C;
    EXPECT_EQ(Dpl_UpgradeSendMsg(kA, 1, &byte), 0);
    const DplStats sender = Stats(kA);
    EXPECT_EQ(sender.ackTimeouts - senderBefore.ackTimeouts, 3u);
    EXPECT_EQ(sender.framesFailed - senderBefore.framesFailed, 1u);
    EXPECT_TRUE(Eventually([&] { return Stats(kB).framesReceived - receiverBefore.framesReceived == 3; }));
}

// The environment points link 8 at a path that does not exist. The open must fail and leave the
// link closed.
TEST(LinkOpen, open_fails_when_the_port_cannot_be_opened)
{
    CPrivateDir dir;
    CEnvVar com("TRELINK_COM8", "/nonexistent/tty");
    EXPECT_EQ(Dpl_Open(8, 115200), 0);
    EXPECT_EQ(Dpl_IsOpen(8), 0);
}

} // namespace
