// The link table: one record per link (0..32) over the serial port of the same number, with
// its receive and delivery threads, its channel queues, acceptance flags, callbacks and
// statistics, and the sending path (fragments, stop-and-wait acknowledgement, retries).
#pragma once

#include "LinkEvents.h"
#include "LinkProtocol.h"

#include "trelink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace trelink {

struct ChannelQueue {
    explicit ChannelQueue(std::size_t slotCount)
        : slots(slotCount), data(slotCount * kSlotSize), lengths(slotCount), ipSubChannels(slotCount)
    {
    }
    bool Empty() const { return write == read; }
    bool Full() const { return (write + 1) % slots == read; }
    std::uint8_t* Slot(std::size_t index) { return data.data() + index * kSlotSize; }

    std::size_t slots;
    std::vector<std::uint8_t> data;
    std::vector<std::uint16_t> lengths;
    std::vector<std::uint8_t> ipSubChannels;
    std::size_t write = 0;
    std::size_t read = 0;
};

class CLink {
public:
    explicit CLink(std::uint8_t number);

    const std::uint8_t port;
    std::atomic<bool> open{false};
    std::atomic<bool> receiveIdle{false};
    std::atomic<bool> deliveryIdle{false};
    CAckSignal ack;
    CAutoResetEvent received;
    const std::uint32_t ackTimeoutMs = kAckTimeoutMs;

    std::mutex controlMutex;  // Dpl_Open and Dpl_Close one at a time
    bool receiveThreadStarted = false;  // guarded by controlMutex
    bool deliveryThreadStarted = false; // guarded by controlMutex
    std::mutex transmitLock;  // one whole message at a time
    std::mutex queueLock;     // guards the queues and the reassembly state

    std::array<std::atomic<DplMsgCallback>, kChannelCount> callbacks{}; // Ip's entry unused
    std::atomic<DplIpMsgCallback> ipCallback{nullptr};
    std::array<std::atomic<int>, kChannelCount> accept{};               // Ip's entry unused
    std::atomic<std::uint8_t> ipAcceptMask{0};

    std::vector<ChannelQueue> queues; // in Channel order; guarded by queueLock
    bool reassembling = false;        // guarded by queueLock
    std::uint8_t reassemblyChannel = 0;
    bool firstHalfStored = false;     // the pending first fragment found room

    std::array<std::atomic<std::uint32_t>, kCounterCount> counters{};

    void Count(Counter counter) { counters[static_cast<std::size_t>(counter)].fetch_add(1); }
    std::uint32_t Get(Counter counter) const { return counters[static_cast<std::size_t>(counter)].load(); }
};

// The record of link `number` (0..32); the table is built on first use and never released.
CLink& LinkAt(std::uint8_t number);

int OpenLink(std::uint8_t link, std::uint32_t baud);
int CloseLink(std::uint8_t link);
int SendLinkMessage(std::uint8_t link, std::uint8_t channelId, std::uint16_t length, const std::uint8_t* data);
int TransmitFrame(std::uint8_t link, const std::uint8_t* frame, std::size_t size);

} // namespace trelink
