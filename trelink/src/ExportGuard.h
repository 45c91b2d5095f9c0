// Nothing thrown inside the library may cross the C boundary: every export runs its body
// through Guarded, which turns any exception into the export's failure result.
#pragma once

#include <cstdint>
#include <utility>

namespace trelink {

template <typename Result, typename Body>
Result Guarded(Result onFailure, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return onFailure;
    }
}

// Port and link numbers: only the low 8 bits count.
inline std::uint8_t Low8(int value) { return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu); }
inline std::uint16_t Low16(int value) { return static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu); }

} // namespace trelink
