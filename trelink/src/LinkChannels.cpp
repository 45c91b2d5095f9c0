/*
 * Implements the per-channel exports: each checks the low 8 bits of the link number against
 * kMaxLink, then reads or changes that link's record from LinkAt. Callbacks, acceptance flags and
 * the Ip mask are atomics, set here and read by the receive and delivery threads; polling takes
 * queueLock to remove the oldest message from the same ring queue the delivery thread drains. The
 * macros below produce the C exports for the fixed channels, with PollMsg only for Dlog, Tpi and
 * Upgrade.
 */
#include "LinkChannels.h"

#include "ExportGuard.h"
#include "Link.h"

#include <cstring>

namespace trelink {

namespace {

template <typename Callback>
int Register(std::atomic<Callback>& slot, Callback callback)
{
    // Null always succeeds and returns the channel to poll mode.
    if (callback == nullptr) {
        slot.store(nullptr);
        return 1;
    }
    // compare_exchange_strong stores the callback only if the slot is still null, so of two racing
    // registrations exactly one gets 1.
    Callback none = nullptr;
    // A second callback is refused; replacing one takes a null first.
    return slot.compare_exchange_strong(none, callback) ? 1 : 0;
}

} // namespace

int RegisterChannelCallback(int link, Channel channel, DplMsgCallback callback)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink)
        return 0;
    return Register(LinkAt(number).callbacks[Index(channel)], callback);
}

int RegisterIpCallback(int link, DplIpMsgCallback callback)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink)
        return 0;
    return Register(LinkAt(number).ipCallback, callback);
}

int PollChannel(int link, Channel channel, std::uint16_t* length, void* buffer, std::uint8_t* subChannel)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink || length == nullptr || buffer == nullptr)
        return 0;
    CLink& record = LinkAt(number);
    // In callback mode the queue is left to the delivery thread, so Poll returns 0 even when
    // messages wait.
    const bool callbackMode = channel == Channel::Ip ? record.ipCallback.load() != nullptr
                                                     : record.callbacks[Index(channel)].load() != nullptr;
    if (callbackMode)
        return 0;
    std::lock_guard lock(record.queueLock);
    ChannelQueue& queue = record.queues[Index(channel)];
    if (queue.Empty())
        return 0;
    // The length is clamped to kSlotSize so the copy never reads past the slot.
    const std::uint16_t size = queue.lengths[queue.read] <= kSlotSize ? queue.lengths[queue.read]
                                                                      : static_cast<std::uint16_t>(kSlotSize);
    *length = size;
    std::memcpy(buffer, queue.Slot(queue.read), size);
    // Only Ip passes a sub-channel pointer; the other channels pass null and get none.
    if (subChannel != nullptr)
        *subChannel = queue.ipSubChannels[queue.read];
    queue.read = (queue.read + 1) % queue.slots;
    return 1;
}

int SetChannelAccept(int link, Channel channel, int flag)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink)
        return 0;
    // The flag is stored as given; the receive thread accepts on any nonzero value.
    LinkAt(number).accept[Index(channel)].store(flag);
    return 1;
}

int SetIpAccept(int link, int mask, int on)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink)
        return 0;
    const std::uint8_t bits = Low8(mask);
    // Worked case: mask 0x05 with on set accepts sub-channels 1 and 3; mask 0x01 with on 0 then
    // leaves only 3; bits above the low 8 are ignored.
    if (on != 0)
        LinkAt(number).ipAcceptMask.fetch_or(bits);
    else
        LinkAt(number).ipAcceptMask.fetch_and(static_cast<std::uint8_t>(~bits));
    return 1;
}

int SendOnChannel(int link, std::uint8_t channelId, std::uint16_t length, const void* data)
{
    const std::uint8_t number = Low8(link);
    if (number > kMaxLink)
        return 0;
    // Length 0, a null data pointer or a closed link make SendLinkMessage return 0 without
    // sending.
    return SendLinkMessage(number, channelId, length, static_cast<const std::uint8_t*>(data));
}

} // namespace trelink

// ------------------------------------------------------------------------------ exports

using trelink::Channel;
using trelink::Guarded;

// Defines SendMsg, SetAckResponse and RegisterCallback for one channel; IdValue is the wire id
// sent, ChannelValue picks the queue, flag and callback.
#define TRELINK_CHANNEL_COMMON(Name, ChannelValue, IdValue)                                              \
    TRELINK_API int Dpl_##Name##SendMsg(int link, uint16_t length, const void* data)                     \
    {                                                                                                    \
        return Guarded(0, [&] { return trelink::SendOnChannel(link, IdValue, length, data); });          \
    }                                                                                                    \
    TRELINK_API int Dpl_##Name##SetAckResponse(int link, int flag)                                       \
    {                                                                                                    \
        return Guarded(0, [&] { return trelink::SetChannelAccept(link, ChannelValue, flag); });          \
    }                                                                                                    \
    TRELINK_API int Dpl_##Name##RegisterCallback(int link, DplMsgCallback callback)                      \
    {                                                                                                    \
        return Guarded(0, [&] { return trelink::RegisterChannelCallback(link, ChannelValue, callback); }); \
    }

#define TRELINK_CHANNEL_POLL(Name, ChannelValue)                                                         \
    TRELINK_API int Dpl_##Name##PollMsg(int link, uint16_t* length, void* buffer)                        \
    {                                                                                                    \
        return Guarded(0, [&] { return trelink::PollChannel(link, ChannelValue, length, buffer, nullptr); }); \
    }

extern "C" {

TRELINK_CHANNEL_COMMON(Dlog, Channel::Dlog, trelink::kIdDlog)
TRELINK_CHANNEL_POLL(Dlog, Channel::Dlog)
TRELINK_CHANNEL_COMMON(Tpi, Channel::Tpi, trelink::kIdTpi)
TRELINK_CHANNEL_POLL(Tpi, Channel::Tpi)
TRELINK_CHANNEL_COMMON(Datafax, Channel::Datafax, trelink::kIdDatafax)
TRELINK_CHANNEL_COMMON(Upgrade, Channel::Upgrade, trelink::kIdUpgrade)
TRELINK_CHANNEL_POLL(Upgrade, Channel::Upgrade)
TRELINK_CHANNEL_COMMON(Trxctrl, Channel::Trxctrl, trelink::kIdTrxctrl)
TRELINK_CHANNEL_COMMON(Stdio, Channel::Stdio, trelink::kIdStdio)

TRELINK_API int Dpl_IpSendMsg(int link, int subChannel, uint16_t length, const void* data)
{
    return Guarded(0, [&] {
        // Sub-channel s travels as id kIdIpBase + s; values outside 1..kIpSubChannels are refused
        // before any link check.
        if (subChannel < 1 || subChannel > trelink::kIpSubChannels)
            return 0;
        return trelink::SendOnChannel(link, static_cast<std::uint8_t>(trelink::kIdIpBase + subChannel), length, data);
    });
}

TRELINK_API int Dpl_IpPollMsg(int link, uint8_t* subChannel, uint16_t* length, void* buffer)
{
    return Guarded(0, [&] {
        // A null sub-channel pointer is refused here because PollChannel would take it as a
        // request not to report one.
        if (subChannel == nullptr)
            return 0;
        return trelink::PollChannel(link, Channel::Ip, length, buffer, subChannel);
    });
}

TRELINK_API int Dpl_IpSetAckResponse(int link, int mask, int on)
{
    return Guarded(0, [&] { return trelink::SetIpAccept(link, mask, on); });
}

TRELINK_API int Dpl_IpRegisterCallback(int link, DplIpMsgCallback callback)
{
    return Guarded(0, [&] { return trelink::RegisterIpCallback(link, callback); });
}

} // extern "C"
