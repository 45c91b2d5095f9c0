// The one time service of the system: a monotonic millisecond clock and sleeps.
//
// TESSARY_TIME_WARP (a positive number, default 1) makes this clock run that many times
// faster than real time, in the tool, in Trelink and in the simulator alike, so that the
// fixed waits of an upgrade shrink under test. Wall-clock stamps (run log) never use it.
//
// Header-only on purpose: Trelink links against nothing of the system but must keep time
// the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace platform {

// Warp factor, read once from the environment. Values that do not parse or are not
// positive fall back to 1.
inline double TimeWarp()
{
    static const double warp = [] {
        const char* text = std::getenv("TESSARY_TIME_WARP");
        if (text == nullptr || *text == '\0')
            return 1.0;
        char* end = nullptr;
        double value = std::strtod(text, &end);
        if (end == text || !(value > 0.0) || value > 1e6)
            return 1.0;
        return value;
    }();
    return warp;
}

// Milliseconds of warped time since an arbitrary fixed point (the first call).
inline std::uint64_t NowMs()
{
    using namespace std::chrono;
    static const steady_clock::time_point epoch = steady_clock::now();
    const double real = duration<double, std::milli>(steady_clock::now() - epoch).count();
    return static_cast<std::uint64_t>(real * TimeWarp());
}

// Real duration that a warped interval of `ms` milliseconds takes.
inline std::chrono::microseconds RealDuration(std::uint64_t ms)
{
    return std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(ms) * 1000.0 / TimeWarp()));
}

// Real milliseconds for a warped interval, rounded up so that a non-zero wait never
// becomes a busy poll (useful for poll()/select() time-outs).
inline int RealTimeoutMs(std::uint64_t ms)
{
    if (ms == 0)
        return 0;
    const double real = static_cast<double>(ms) / TimeWarp();
    const auto whole = static_cast<std::int64_t>(real);
    const std::int64_t rounded = (static_cast<double>(whole) < real) ? whole + 1 : whole;
    return rounded > 0x7fffffff ? 0x7fffffff : static_cast<int>(rounded < 1 ? 1 : rounded);
}

inline void SleepMs(std::uint64_t ms)
{
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(RealDuration(ms));
}

} // namespace platform
