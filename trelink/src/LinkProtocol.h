// The link protocol's constants, declared once: channel ids and their queues, control
// bytes, frame limits and the fixed timings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace trelink {

constexpr int kMaxLink = 32;
constexpr std::size_t kLinkCount = kMaxLink + 1;

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kEndOfFrame = 0x03;

constexpr std::size_t kMaxFragment = 255;                  // payload of one frame
constexpr std::size_t kSlotSize = 2 * kMaxFragment;        // a message of two fragments
constexpr std::size_t kMaxFrameSize = kMaxFragment + 4;    // id, L, payload, check, end

constexpr std::uint32_t kAckTimeoutMs = 100;
constexpr int kTransmitAttempts = 3;
constexpr std::uint32_t kIdleSleepMs = 100;
constexpr std::uint32_t kDeliveryWaitMs = 100;
constexpr std::uint32_t kNakPauseMs = 70;
constexpr int kClosePolls = 51;

// Channels in the link record's order (callbacks, queues, overflow counters).
enum class Channel : std::size_t { Dlog, Tpi, Ip, Datafax, Upgrade, Stdio, Trxctrl };
constexpr std::size_t kChannelCount = 7;

constexpr std::uint8_t kIdDlog = 1;
constexpr std::uint8_t kIdTpi = 2;
constexpr std::uint8_t kIdDatafax = 4;
constexpr std::uint8_t kIdUpgrade = 5;
constexpr std::uint8_t kIdTrxctrl = 7;
constexpr std::uint8_t kIdStdio = 10;
constexpr std::uint8_t kIdIpBase = 0x80; // Ip sub-channel s travels as 0x80 + s, s = 1..7
constexpr int kIpSubChannels = 7;

struct ChannelInfo {
    std::uint8_t id; // for Ip: the base
    std::size_t slots;
};

constexpr std::array<ChannelInfo, kChannelCount> kChannelInfo = {{
    {kIdDlog, 100},
    {kIdTpi, 10},
    {kIdIpBase, 10},
    {kIdDatafax, 10},
    {kIdUpgrade, 10},
    {kIdStdio, 10},
    {kIdTrxctrl, 10},
}};

// The delivery thread's scan order.
constexpr std::array<Channel, kChannelCount> kDeliveryOrder = {
    Channel::Dlog, Channel::Tpi, Channel::Datafax, Channel::Upgrade, Channel::Stdio, Channel::Trxctrl, Channel::Ip,
};

constexpr std::size_t Index(Channel channel) { return static_cast<std::size_t>(channel); }

inline std::optional<Channel> ChannelForId(std::uint8_t id)
{
    switch (id) {
    case kIdDlog: return Channel::Dlog;
    case kIdTpi: return Channel::Tpi;
    case kIdDatafax: return Channel::Datafax;
    case kIdUpgrade: return Channel::Upgrade;
    case kIdTrxctrl: return Channel::Trxctrl;
    case kIdStdio: return Channel::Stdio;
    default: break;
    }
    if (id > kIdIpBase && id <= kIdIpBase + kIpSubChannels)
        return Channel::Ip;
    return std::nullopt;
}

// The thirteen counters of a link, in the link record's order.
enum class Counter : std::size_t {
    OverflowDlog, OverflowTpi, OverflowIp, OverflowDatafax, OverflowUpgrade, OverflowStdio, OverflowTrxctrl,
    NaksSent, NaksReceived, FramesAcked, FramesFailed, AckTimeouts, FramesReceived,
};
constexpr std::size_t kCounterCount = 13;

constexpr Counter OverflowCounter(Channel channel) { return static_cast<Counter>(Index(channel)); }

} // namespace trelink
