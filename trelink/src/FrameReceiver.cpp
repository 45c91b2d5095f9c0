/*
 * Turns received bytes, one at a time, into frames of channel id, length byte, payload, check byte
 * and end byte, the check byte being the XOR of the id, the length byte and every payload byte. A
 * wrong check or end byte, or a read time-out inside a frame, gives SendNak and returns to
 * hunting, while ACK and NAK bytes are reported only between frames.
 */
#include "FrameReceiver.h"

namespace trelink {

CFrameReceiver::Action CFrameReceiver::Nak()
{
    m_state = State::Hunting;
    return Action::SendNak;
}

CFrameReceiver::Action CFrameReceiver::OnReadFailure()
{
    return m_state == State::Hunting ? Action::None : Nak();
}

CFrameReceiver::Action CFrameReceiver::OnByte(std::uint8_t byte)
{
    switch (m_state) {
    case State::Hunting:
        if (ChannelForId(byte)) {
            m_channel = byte;
            m_check = byte;
            m_count = 0;
            m_state = State::Length;
            return Action::None;
        }
        if (byte == kAck)
            return Action::AckByte;
        if (byte == kNak)
            return Action::NakByte;
        return Action::None;
    case State::Length:
        m_length = byte;
        m_check ^= byte;
        m_state = State::Payload;
        return Action::None;
    case State::Payload:
        m_check ^= byte;
        m_payload[m_count++] = byte;
        // A length byte of 0 never equals the count, which is at least 1 here, so such a frame
        // takes kMaxFragment bytes.
        if (m_count == m_length || m_count == kMaxFragment)
            m_state = State::Check;
        return Action::None;
    case State::Check:
        if (byte != m_check)
            return Nak();
        m_state = State::End;
        return Action::None;
    case State::End:
        if (byte != kEndOfFrame)
            return Nak();
        m_state = State::Hunting;
        return Action::GoodFrame;
    }
    return Action::None;
}

} // namespace trelink
