/*
 * Runs each link. OpenLink opens the serial port and starts, once per link, detached receive and
 * delivery threads that loop forever and idle while the link is closed. The receive thread feeds
 * bytes to a CFrameReceiver, answers ACK or NAK, wakes the sender's acknowledgement wait and
 * stores accepted frames in per-channel ring queues under queueLock. The delivery thread drains
 * those queues into registered callbacks. SendLinkMessage splits a message into frames and sends
 * each stop-and-wait through TransmitFrame.
 */
#include "Link.h"

#include "FrameReceiver.h"
#include "LinkFrame.h"
#include "Rs232Port.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace trelink {

CLink::CLink(std::uint8_t number) : port(number)
{
    // One queue per kChannelInfo entry, in that order, each with that entry's slot count; queues
    // is later indexed with Index(channel).
    queues.reserve(kChannelCount);
    for (const ChannelInfo& info : kChannelInfo)
        queues.emplace_back(info.slots);
}

CLink& LinkAt(std::uint8_t number)
{
    // Never destroyed: the link threads run until the process ends.
    static auto* table = [] {
        auto* links = new std::array<std::unique_ptr<CLink>, kLinkCount>;
        for (std::size_t i = 0; i < kLinkCount; ++i)
            (*links)[i] = std::make_unique<CLink>(static_cast<std::uint8_t>(i));
        return links;
    }();
    return *(*table)[number];
}

namespace {

bool Accepted(CLink& link, std::uint8_t id, Channel channel)
{
    // Sub-channel s is bit s-1: id kIdIpBase + 3 tests bit 2 (value 4).
    if (channel == Channel::Ip)
        return (link.ipAcceptMask.load() & (1u << (id - kIdIpBase - 1))) != 0;
    return link.accept[Index(channel)].load() != 0;
}

void QueueFragment(CLink& link, std::uint8_t id, Channel channel, std::uint8_t lengthByte, const std::uint8_t* payload,
                   std::size_t count)
{
    if (!link.open.load())
        return;
    std::lock_guard lock(link.queueLock);
    std::size_t offset = 0;
    bool firstHalfLost = false;
    // A length byte of 0 marks the first half of a long message: it goes at offset 0 of the write
    // slot and waits there. Any non-zero frame ends the pending reassembly; only one with the same
    // id continues it.
    if (lengthByte == 0) {
        link.reassembling = true;
        link.reassemblyChannel = id;
    } else {
        if (link.reassembling && link.reassemblyChannel == id) {
            // Worked case: with kMaxFragment = F, a message of F + 45 bytes arrives as F bytes
            // under length byte 0, then 45 bytes stored at offset F, giving a slot length of F +
            // 45.
            offset = kMaxFragment;
            firstHalfLost = !link.firstHalfStored;
        }
        link.reassembling = false;
    }
    // Full keeps one slot empty to tell full from empty: with 4 slots, write 3 and read 0, the
    // queue is full holding 3 messages.
    ChannelQueue& queue = link.queues[Index(channel)];
    // A second half whose first half was dropped would complete the slot with stale bytes:
    // the message is lost, so its second half is dropped as well.
    if (queue.Full() || firstHalfLost) {
        // A dropped first half records that its slot holds no bytes, so the matching second half
        // is dropped too.
        if (lengthByte == 0)
            link.firstHalfStored = false;
        link.Count(OverflowCounter(channel));
        return;
    }
    if (lengthByte == 0)
        link.firstHalfStored = true;
    std::memcpy(queue.Slot(queue.write) + offset, payload, count);
    queue.lengths[queue.write] = static_cast<std::uint16_t>(offset + count);
    if (channel == Channel::Ip)
        queue.ipSubChannels[queue.write] = static_cast<std::uint8_t>(id - kIdIpBase);
    // A first fragment stays invisible until its second half completes the slot.
    if (!link.reassembling)
        queue.write = (queue.write + 1) % queue.slots;
}

void WriteControlByte(CLink& link, std::uint8_t byte) { (void)Rs232WriteData(link.port, &byte, 1); }

void ReceiveStep(CLink& link, CFrameReceiver& receiver)
{
    if (!link.open.load()) {
        link.receiveIdle.store(true);
        platform::SleepMs(kIdleSleepMs);
        return;
    }
    std::uint8_t byte = 0;
    CFrameReceiver::Action action;
    if (Rs232ReadData(link.port, &byte, 1) == 1) {
        action = receiver.OnByte(byte);
    } else {
        action = receiver.OnReadFailure();
        // A port that is gone (or the null port) fails at once: do not spin on it.
        if (!Rs232IsOpen(link.port))
            platform::SleepMs(kIdleSleepMs);
    }
    switch (action) {
    case CFrameReceiver::Action::None:
        break;
    case CFrameReceiver::Action::AckByte:
        link.ack.Signal();
        break;
    case CFrameReceiver::Action::NakByte:
        // After a NAK the step pauses, then throws away whatever arrived; the sender is not woken
        // and resends only when its acknowledgement wait times out.
        platform::SleepMs(kNakPauseMs);
        link.Count(Counter::NaksReceived);
        (void)Rs232RxPurge(link.port);
        break;
    case CFrameReceiver::Action::SendNak:
        WriteControlByte(link, kNak);
        link.Count(Counter::NaksSent);
        break;
    case CFrameReceiver::Action::GoodFrame: {
        link.Count(Counter::FramesReceived);
        const std::uint8_t id = receiver.ChannelId();
        const auto channel = ChannelForId(id);
        if (!channel || !Accepted(link, id, *channel))
            break; // no answer: the sender times out
        QueueFragment(link, id, *channel, receiver.LengthByte(), receiver.Payload(), receiver.PayloadSize());
        // The ACK follows queueing even when the queue was full and the fragment was dropped, so
        // the sender does not resend it.
        WriteControlByte(link, kAck);
        // Only a final frame wakes delivery; a first half stays invisible until its second half is
        // queued.
        if (receiver.LengthByte() != 0)
            link.received.Set();
        break;
    }
    }
}

void ReceiveThread(CLink* link)
{
    CFrameReceiver receiver;
    for (;;) {
        try {
            ReceiveStep(*link, receiver);
        } catch (...) {
            platform::SleepMs(kIdleSleepMs); // nothing may end the thread
        }
    }
}

void Deliver(CLink& link, Channel channel, std::uint8_t subChannel, int length, const std::uint8_t* data)
{
    try {
        if (channel == Channel::Ip) {
            if (DplIpMsgCallback callback = link.ipCallback.load())
                callback(link.port, subChannel, length, data);
        } else if (DplMsgCallback callback = link.callbacks[Index(channel)].load()) {
            callback(link.port, length, data);
        }
    } catch (...) {
        // a callback's exception must not end the delivery thread
    }
}

bool HasCallback(CLink& link, Channel channel)
{
    return channel == Channel::Ip ? link.ipCallback.load() != nullptr
                                  : link.callbacks[Index(channel)].load() != nullptr;
}

void DeliveryStep(CLink& link)
{
    std::uint8_t buffer[kSlotSize + 2];
    if (!link.open.load()) {
        link.deliveryIdle.store(true);
        platform::SleepMs(kIdleSleepMs);
        return;
    }
    // The wait times out after kDeliveryWaitMs, so messages queued before a callback was
    // registered are still delivered within that time.
    link.received.Wait(kDeliveryWaitMs);
    for (;;) {
        bool found = false;
        Channel channel = Channel::Dlog;
        std::uint16_t length = 0;
        std::uint8_t subChannel = 0;
        {
            std::lock_guard lock(link.queueLock);
            // Each pass restarts from the front of kDeliveryOrder and takes one message, so
            // earlier channels are served first; channels without a callback are skipped, leaving
            // their messages for Poll.
            for (Channel candidate : kDeliveryOrder) {
                ChannelQueue& queue = link.queues[Index(candidate)];
                if (!HasCallback(link, candidate) || queue.Empty())
                    continue;
                channel = candidate;
                length = std::min<std::uint16_t>(queue.lengths[queue.read], kSlotSize);
                std::memcpy(buffer, queue.Slot(queue.read), length);
                subChannel = queue.ipSubChannels[queue.read];
                queue.read = (queue.read + 1) % queue.slots;
                found = true;
                break;
            }
        }
        if (!found)
            break;
        // The message was copied out under queueLock and the callback runs after it is released,
        // so the receive thread can keep queueing while a callback runs.
        Deliver(link, channel, subChannel, length, buffer);
    }
}

void DeliveryThread(CLink* link)
{
    for (;;) {
        try {
            DeliveryStep(*link);
        } catch (...) {
            platform::SleepMs(kIdleSleepMs); // nothing may end the thread
        }
    }
}

} // namespace

int TransmitFrame(std::uint8_t linkNumber, const std::uint8_t* frame, std::size_t size)
{
    if (linkNumber > kMaxLink)
        return 0;
    CLink& link = LinkAt(linkNumber);
    for (int attempt = 0; attempt < kTransmitAttempts; ++attempt) {
        if (!link.open.load())
            return 0;
        // Armed before the write, so an ACK that comes back before WaitSince starts waiting still
        // counts for this attempt.
        const std::uint64_t armed = link.ack.Arm();
        if (Rs232WriteData(link.port, frame, static_cast<std::uint16_t>(size)) != 1)
            return 0;
        if (link.ack.WaitSince(armed, link.ackTimeoutMs)) {
            link.Count(Counter::FramesAcked);
            return 1;
        }
        // Each timed-out wait counts once; FramesFailed counts once, after the last attempt.
        link.Count(Counter::AckTimeouts);
    }
    link.Count(Counter::FramesFailed);
    return 0;
}

int SendLinkMessage(std::uint8_t linkNumber, std::uint8_t channelId, std::uint16_t length, const std::uint8_t* data)
{
    if (linkNumber > kMaxLink)
        return 0;
    CLink& link = LinkAt(linkNumber);
    // L = 0 means 255 bytes, so an empty message cannot be framed.
    if (!link.open.load() || length == 0 || data == nullptr)
        return 0;
    // transmitLock spans all fragments, so no other message's frame comes between a length-0 frame
    // and its continuation, which the receiver pairs by id.
    std::lock_guard transmitting(link.transmitLock);
    std::size_t remaining = length;
    // Each full fragment goes with length byte 0; the remainder, 1 to kMaxFragment bytes, ends the
    // message with its own count as length byte.
    while (remaining > kMaxFragment) {
        const LinkFrame frame = BuildFrame(channelId, 0, data, kMaxFragment);
        if (TransmitFrame(linkNumber, frame.bytes.data(), frame.size) != 1)
            return 0;
        remaining -= kMaxFragment;
        data += kMaxFragment;
    }
    const LinkFrame frame = BuildFrame(channelId, static_cast<std::uint8_t>(remaining), data, remaining);
    return TransmitFrame(linkNumber, frame.bytes.data(), frame.size);
}

int OpenLink(std::uint8_t linkNumber, std::uint32_t baud)
{
    if (linkNumber > kMaxLink)
        return 0;
    CLink& link = LinkAt(linkNumber);
    std::lock_guard control(link.controlMutex);
    if (link.open.load())
        return 0;
    if (Rs232Open(link.port, baud) != 1)
        return 0;
    // Open before the threads start, so that their first look finds the link open instead
    // of sleeping through the first acknowledgement.
    link.open.store(true);
    try {
        // Threads are started only once per link and never stopped; on a later open the existing
        // ones see open set and resume.
        if (!link.deliveryThreadStarted) {
            std::thread(DeliveryThread, &link).detach();
            link.deliveryThreadStarted = true;
        }
        if (!link.receiveThreadStarted) {
            std::thread(ReceiveThread, &link).detach();
            link.receiveThreadStarted = true;
        }
    } catch (...) {
        link.open.store(false);
        Rs232Close(link.port);
        return 0;
    }
    return 1;
}

int CloseLink(std::uint8_t linkNumber)
{
    if (linkNumber > kMaxLink)
        return 0;
    CLink& link = LinkAt(linkNumber);
    std::lock_guard control(link.controlMutex);
    if (!link.open.load())
        return 0;
    // Clearing open first stops new sends and makes both threads report idle; the flags are reset
    // after, and a thread on a closed link stores true again on each idle step.
    link.open.store(false);
    link.receiveIdle.store(false);
    link.deliveryIdle.store(false);
    // Waiting for transmitLock lets a send in progress finish; it sees open cleared before its
    // next attempt.
    std::lock_guard transmitting(link.transmitLock);
    bool idle = false;
    for (int poll = 0; poll <= kClosePolls && !idle; ++poll) {
        idle = link.receiveIdle.load() && link.deliveryIdle.load();
        if (!idle && poll < kClosePolls)
            platform::SleepMs(kIdleSleepMs);
    }
    if (!idle)
        return 0; // closed, but the port stays open
    Rs232Close(link.port);
    // Upgrade is not in this list, so its callback and acceptance survive the close; queued
    // messages stay in every queue.
    for (Channel channel : {Channel::Dlog, Channel::Tpi, Channel::Datafax, Channel::Stdio, Channel::Trxctrl}) {
        link.callbacks[Index(channel)].store(nullptr);
        link.accept[Index(channel)].store(0);
    }
    link.ipCallback.store(nullptr);
    link.ipAcceptMask.store(0);
    {
        std::lock_guard lock(link.queueLock);
        link.reassembling = false;
    }
    return 1;
}

} // namespace trelink
