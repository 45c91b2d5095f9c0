// The always-on trace file "dplrs232.log" in the current directory. Each run of the process
// starts a new file at its first line; each line is in the file when the call returns.
// The file stays open between lines (one write() each, under a lock, so lines of different
// threads never mix); it is reopened when the current directory's "dplrs232.log" is no
// longer the file held open (the directory changed, or the file was removed).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <sys/types.h>

namespace trelink {

constexpr const char* kTraceFileName = "dplrs232.log";

class CTraceWriter {
public:
    static CTraceWriter& Instance();

    void Line(std::string_view text);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args);

private:
    CTraceWriter() = default;
    bool EnsureOpenLocked();

    std::mutex m_mutex;
    bool m_notYetCleared = true;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// "%02X " rendering of a transfer for a trace line: three characters a byte, at most 333
// bytes (the rest is left out), NUL-terminated.
struct HexText {
    static constexpr std::size_t kCapacity = 1000;
    static constexpr std::size_t kMaxBytes = (kCapacity - 1) / 3;
    char text[kCapacity];
};
void RenderHex(const std::uint8_t* data, std::size_t length, HexText& out);

} // namespace trelink
