// The device end of a link, written for the tests from the frame format alone: it parses
// what the library sends on the master side of a pseudo-terminal, answers frames with ACK
// (unless told otherwise), and sends its own frames and bytes.
#pragma once

#include "TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace trelinktest {

// One frame as the peer received it. lengthByte is kept raw, so a 255-byte fragment shows 0.
struct PeerFrame {
    std::uint8_t id = 0;
    std::uint8_t lengthByte = 0;
    Bytes payload;
};

// Uses the same layout as the library's frames. spoilCheck writes the complement of the check,
// which always differs from it. EncodeFrame(2, 1, {9}) gives 02 01 09 0A 03, because 2^1^9 is 10.
inline Bytes EncodeFrame(std::uint8_t id, std::uint8_t lengthByte, const Bytes& payload, bool spoilCheck = false)
{
    Bytes out = {id, lengthByte};
    std::uint8_t check = id ^ lengthByte;
    for (std::uint8_t b : payload) {
        out.push_back(b);
        check ^= b;
    }
    out.push_back(spoilCheck ? static_cast<std::uint8_t>(~check) : check);
    out.push_back(0x03);
    return out;
}

// Deterministic test bytes, seed + 7i modulo 256. Seed 1 gives 1, 8, 15 and so on, and different
// seeds tell messages apart.
inline Bytes Pattern(std::size_t size, std::uint8_t seed)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

class CLinkPeer {
public:
    enum class Reply { Ack, Nak, Silent };

    // m_thread is the last member, so Run starts only after the mutex, queues and flags it uses
    // have been constructed.
    explicit CLinkPeer(CPty& pty) : m_pty(pty), m_thread([this] { Run(); }) {}
    ~CLinkPeer()
    {
        // Run checks the flag after each poll of up to 20 ms, so the join waits about that long
        // plus the time to handle any bytes already read.
        m_stop = true;
        m_thread.join();
    }
    CLinkPeer(const CLinkPeer&) = delete;
    CLinkPeer& operator=(const CLinkPeer&) = delete;

    // How the next frames from the library are answered (default: ACK each).
    void SetReplies(std::deque<Reply> replies, Reply afterwards)
    {
        // Any replies still queued are discarded. The new ones answer the next good frames in
        // order, one each, and once they run out the afterwards reply answers the rest.
        std::lock_guard lock(m_mutex);
        m_replies = std::move(replies);
        m_defaultReply = afterwards;
    }

    void SendRaw(const Bytes& bytes) { m_pty.Write(bytes); }
    void SendFrame(std::uint8_t id, std::uint8_t lengthByte, const Bytes& payload, bool spoilCheck = false)
    {
        SendRaw(EncodeFrame(id, lengthByte, payload, spoilCheck));
    }

    // The next ACK/NAK byte from the library within `realMs`, or nothing.
    std::optional<std::uint8_t> NextControl(int realMs = 3000)
    {
        std::unique_lock lock(m_mutex);
        // wait_for with a predicate returns false only when the time ran out with the queue still
        // empty.
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return !m_controls.empty(); }))
            return std::nullopt;
        const std::uint8_t byte = m_controls.front();
        m_controls.pop_front();
        return byte;
    }

    // Sends a message as the library would (fragments of 255), each frame answered by ACK.
    bool SendMessage(std::uint8_t id, const Bytes& message)
    {
        // Longer messages are cut into 255-byte frames with length byte 0, followed by a final
        // frame carrying the rest. For example, 600 bytes go as 255, 255 and 90 with length bytes
        // 0, 0 and 90.
        std::size_t done = 0;
        while (message.size() - done > 255) {
            SendFrame(id, 0, Bytes(message.begin() + static_cast<std::ptrdiff_t>(done), message.begin() + static_cast<std::ptrdiff_t>(done + 255)));
            // The first fragment not ACKed within NextControl's 3 seconds ends the send with
            // false, and later fragments are not sent.
            if (NextControl() != std::optional<std::uint8_t>(0x06))
                return false;
            done += 255;
        }
        const std::size_t rest = message.size() - done;
        SendFrame(id, static_cast<std::uint8_t>(rest), Bytes(message.begin() + static_cast<std::ptrdiff_t>(done), message.end()));
        return NextControl() == std::optional<std::uint8_t>(0x06);
    }

    // Waits until `count` frames from the library have arrived; returns them all.
    std::vector<PeerFrame> WaitFrames(std::size_t count, int realMs = 5000)
    {
        std::unique_lock lock(m_mutex);
        // After the timeout, the frames gathered so far are returned even if there are fewer than
        // count, so callers must check the size.
        m_cv.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return m_frames.size() >= count; });
        // Returned as a copy, so the caller can read it without holding the lock while Run keeps
        // appending.
        return m_frames;
    }
    std::vector<PeerFrame> Frames()
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::size_t BadFrames()
    {
        std::lock_guard lock(m_mutex);
        return m_badFrames;
    }

private:
    void Run()
    {
        enum { Hunt, Length, Payload, Check, End } state = Hunt;
        PeerFrame frame;
        std::uint8_t check = 0;
        std::size_t want = 0;
        while (!m_stop) {
            pollfd pfd{m_pty.Master(), POLLIN, 0};
            // The 20 ms limit lets the loop see m_stop between reads.
            if (::poll(&pfd, 1, 20) != 1)
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(m_pty.Master(), buffer, sizeof buffer);
            // End of file or a read error pauses 5 ms so the loop does not spin.
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buffer[i];
                switch (state) {
                case Hunt:
                    // Only ACK 0x06 and NAK 0x15 are queued for NextControl. Any other byte is
                    // taken as a frame id, and no id is rejected.
                    if (b == 0x06 || b == 0x15) {
                        std::lock_guard lock(m_mutex);
                        m_controls.push_back(b);
                        m_cv.notify_all();
                    } else {
                        frame = PeerFrame{b, 0, {}};
                        check = b;
                        state = Length;
                    }
                    break;
                case Length:
                    frame.lengthByte = b;
                    check ^= b;
                    // A length byte of 0 means 255 payload bytes.
                    want = b == 0 ? 255 : b;
                    state = Payload;
                    break;
                case Payload:
                    frame.payload.push_back(b);
                    check ^= b;
                    if (frame.payload.size() == want)
                        state = Check;
                    break;
                case Check:
                    // A bad check is counted and drops back to hunting without sending any reply.
                    if (b != check) {
                        std::lock_guard lock(m_mutex);
                        ++m_badFrames;
                        state = Hunt;
                    } else {
                        state = End;
                    }
                    break;
                case End:
                    state = Hunt;
                    // A wrong end byte is also counted and left unanswered.
                    if (b != 0x03) {
                        std::lock_guard lock(m_mutex);
                        ++m_badFrames;
                        break;
                    }
                    // The reply is chosen under the lock but written after releasing it, so the
                    // pty write never holds up NextControl or WaitFrames.
                    Reply reply;
                    {
                        std::lock_guard lock(m_mutex);
                        m_frames.push_back(frame);
                        m_cv.notify_all();
                        reply = m_defaultReply;
                        if (!m_replies.empty()) {
                            reply = m_replies.front();
                            m_replies.pop_front();
                        }
                    }
                    // A Silent reply sends nothing, leaving the frame unanswered.
                    if (reply == Reply::Ack)
                        m_pty.Write({0x06});
                    else if (reply == Reply::Nak)
                        m_pty.Write({0x15});
                    break;
                }
            }
        }
    }

    CPty& m_pty;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // ACK and NAK bytes seen while hunting, held until NextControl takes them.
    std::deque<std::uint8_t> m_controls;
    std::vector<PeerFrame> m_frames;
    std::size_t m_badFrames = 0;
    std::deque<Reply> m_replies;
    Reply m_defaultReply = Reply::Ack;
    // Atomic because the destructor's thread writes it while Run reads it on its own thread.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace trelinktest
