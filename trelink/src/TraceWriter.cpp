/*
 * Appends trace lines to one file through a single process-wide writer. Printf and VPrintf format
 * into a buffer and hand the text to Line. Line takes the lock, asks EnsureOpenLocked for a
 * descriptor that matches the current path, and loops write() until the text is out. The first
 * line of the process unlinks the old file; later lines reuse the open descriptor unless the name
 * now resolves to a different file. RenderHex only formats bytes into a caller's fixed buffer.
 */
#include "TraceWriter.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace trelink {

CTraceWriter& CTraceWriter::Instance()
{
    // Never destroyed: link threads may still trace while the process exits.
    static CTraceWriter* writer = new CTraceWriter;
    return *writer;
}

bool CTraceWriter::EnsureOpenLocked()
{
    if (m_notYetCleared) {
        m_notYetCleared = false;
        (void)::unlink(kTraceFileName);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (m_fd >= 0) {
        struct stat st {};
        // Compares the device and inode that the name resolves to now with those of the open
        // descriptor; a mismatch or a failed stat closes it and falls through to reopen by name.
        if (::stat(kTraceFileName, &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
            return true;
        ::close(m_fd);
        m_fd = -1;
    }
    m_fd = ::open(kTraceFileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    return true;
}

void CTraceWriter::Line(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (!EnsureOpenLocked())
        return; // the line is dropped
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        // A write error or a zero-length write drops the rest of the line.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void CTraceWriter::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void CTraceWriter::VPrintf(const char* format, va_list args)
{
    // Each call formats into its own buffer; long lines get a heap buffer.
    char local[1200];
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(local, sizeof local, format, args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    // vsnprintf returns the full length without the NUL, so a 1500-character line returns 1500;
    // that does not fit in 1200 and is formatted again from the copied va_list into a 1501-byte
    // string.
    if (static_cast<std::size_t>(needed) < sizeof local) {
        va_end(again);
        Line(std::string_view(local, static_cast<std::size_t>(needed)));
        return;
    }
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(needed));
    Line(text);
}

void RenderHex(const std::uint8_t* data, std::size_t length, HexText& out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // kMaxBytes is 333, so 333 bytes take 999 characters plus the NUL, exactly kCapacity.
    const std::size_t count = length < HexText::kMaxBytes ? length : HexText::kMaxBytes;
    char* p = out.text;
    for (std::size_t i = 0; i < count; ++i) {
        *p++ = kDigits[data[i] >> 4];
        *p++ = kDigits[data[i] & 0x0F];
        *p++ = ' ';
    }
    *p = '\0';
}

} // namespace trelink
