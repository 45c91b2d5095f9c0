// The two wake-ups of a link, on the platform clock.
#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace trelink {

// Acknowledgement signal. A sender arms it before writing its frame and then waits for a
// signal after that point, so an ACK that arrives before the wait begins is not lost, and
// an ACK from before the frame went out never counts for it.
class CAckSignal {
public:
    std::uint64_t Arm()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    void Signal()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_all();
    }

    // True when signalled after `armed`; false after `ms` (warped) milliseconds.
    bool WaitSince(std::uint64_t armed, std::uint32_t ms)
    {
        std::unique_lock lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + platform::RealDuration(ms);
        return m_cv.wait_until(lock, until, [&] { return m_count != armed; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_count = 0;
};

// Auto-reset event: Set wakes one wait (now or the next one), which clears it.
class CAutoResetEvent {
public:
    void Set()
    {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_one();
    }

    bool Wait(std::uint32_t ms)
    {
        std::unique_lock lock(m_mutex);
        const auto until = std::chrono::steady_clock::now() + platform::RealDuration(ms);
        const bool set = m_cv.wait_until(lock, until, [&] { return m_set; });
        m_set = false;
        return set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

} // namespace trelink
