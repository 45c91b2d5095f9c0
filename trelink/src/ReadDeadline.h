// The timing of one read under the serial layer's time-out rules, on the platform clock.
#pragma once

#include "SerialTransport.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace trelink {

class CReadDeadline {
public:
    CReadDeadline(const ReadTimeouts& timeouts, std::size_t length)
        : m_start(platform::NowMs()), m_interval(timeouts.interval)
    {
        const std::uint64_t total = std::uint64_t{timeouts.constant} + std::uint64_t{timeouts.multiplier} * length;
        if (total != 0) {
            m_hasTotal = true;
            m_totalEnd = m_start + total;
        }
    }

    void ByteArrived()
    {
        m_hasByte = true;
        m_lastByte = platform::NowMs();
    }

    // Warped milliseconds left to wait: nullopt for no limit, 0 when the read is over.
    std::optional<std::uint64_t> Remaining() const
    {
        const std::uint64_t now = platform::NowMs();
        std::optional<std::uint64_t> left;
        if (m_hasTotal)
            left = m_totalEnd > now ? m_totalEnd - now : 0;
        if (m_interval != 0 && m_hasByte) {
            const std::uint64_t end = m_lastByte + m_interval;
            const std::uint64_t gap = end > now ? end - now : 0;
            left = left ? std::min(*left, gap) : gap;
        }
        return left;
    }

private:
    std::uint64_t m_start;
    std::uint32_t m_interval;
    bool m_hasTotal = false;
    std::uint64_t m_totalEnd = 0;
    bool m_hasByte = false;
    std::uint64_t m_lastByte = 0;
};

// Poll time-out (real ms, -1 = for ever) for a warped remaining time.
inline int PollTimeout(const std::optional<std::uint64_t>& remaining)
{
    return remaining ? platform::RealTimeoutMs(*remaining) : -1;
}

} // namespace trelink
