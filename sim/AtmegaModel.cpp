/*
 * Models the ATmega's memories and fuses behind the serial programming instructions. Each memory
 * instruction first passes Usable, which needs programming enabled and the chip no longer busy. It
 * then acts on flash, the page buffer or a fuse, and may push m_busyUntil forward. LoadFlash and
 * SetFuse skip these checks for the owner.
 */
#include "sim/AtmegaModel.h"

#include <algorithm>
#include <cstring>

namespace sim {

const AvrPart& GetAvrPart(AvrPartId id)
{
    // Rows follow AvrPartId's order, because the enum value indexes this array.
    static const AvrPart parts[] = {
        {"ATmega164P", {0x1E, 0x94, 0x0A}, 64, 128},
        {"ATmega324P", {0x1E, 0x95, 0x08}, 64, 256},
        {"ATmega644P", {0x1E, 0x96, 0x0A}, 128, 256},
        {"ATmega640", {0x1E, 0x96, 0x08}, 128, 256},
        {"ATmega1280", {0x1E, 0x97, 0x03}, 128, 512},
    };
    return parts[static_cast<int>(id)];
}

// For the default ATmega324P this gives 64 x 256 x 2 = 32768 bytes of flash, 1024 of EEPROM and a
// 128-byte page buffer, all starting erased at 0xFF. The EEPROM size is read from m_flash, which
// works because m_flash is declared first.
CAtmegaModel::CAtmegaModel(AvrPartId part)
    : m_part(GetAvrPart(part)),
      m_flash(std::size_t{m_part.pageWords} * m_part.pages * 2, 0xFF),
      m_eeprom(m_flash.size() / 32, 0xFF),
      m_pageBuffer(PageBytes(), 0xFF)
{
}

// An instruction that touches memory while a write or erase is still running is lost.
bool CAtmegaModel::Usable(std::uint64_t nowMs)
{
    if (!m_enabled)
        return false;
    // Instructions sent before programming enable are dropped without counting; only those lost
    // while busy are counted.
    if (!Ready(nowMs)) {
        ++m_counters.busyViolations;
        return false;
    }
    return true;
}

int CAtmegaModel::LockMode() const
{
    // From lock bits 1 and 0: both set gives mode 1, only bit 1 set gives mode 2, and bit 1 clear
    // gives mode 3.
    switch (m_lock & 0x03) {
    case 0x03: return 1;
    case 0x02: return 2;
    default: return 3;
    }
}

void CAtmegaModel::ChipErase(std::uint64_t nowMs)
{
    if (!Usable(nowMs))
        return;
    std::fill(m_flash.begin(), m_flash.end(), 0xFF);
    std::fill(m_eeprom.begin(), m_eeprom.end(), 0xFF);
    m_lock = 0xFF;
    // Chip erase ignores the lock mode and is the only way back to lock byte 0xFF.
    m_busyUntil = nowMs + kChipEraseMs;
    ++m_counters.chipErases;
}

void CAtmegaModel::LoadPageLow(std::uint8_t wordIndex, std::uint8_t value, std::uint64_t nowMs)
{
    if (!Usable(nowMs))
        return;
    // The index wraps at the page size, and each word is two bytes with the low byte first. On a
    // 64-word page, index 70 lands on word 6, bytes 12 and 13.
    m_pageBuffer[(wordIndex % m_part.pageWords) * 2u] = value;
}

void CAtmegaModel::LoadPageHigh(std::uint8_t wordIndex, std::uint8_t value, std::uint64_t nowMs)
{
    if (!Usable(nowMs))
        return;
    m_pageBuffer[(wordIndex % m_part.pageWords) * 2u + 1] = value;
}

void CAtmegaModel::WritePage(std::uint16_t wordAddress, std::uint64_t nowMs)
{
    if (!Usable(nowMs))
        return;
    if (LockMode() >= 2) {
        ++m_counters.lockedWrites;
        return;
    }
    // The low address bits select a word within the page and are ignored here.
    const std::size_t page = (wordAddress / m_part.pageWords) % m_part.pages;
    std::uint8_t* dst = m_flash.data() + page * PageBytes();
    for (std::size_t i = 0; i < PageBytes(); ++i)
        dst[i] &= m_pageBuffer[i];
    std::fill(m_pageBuffer.begin(), m_pageBuffer.end(), 0xFF);
    m_busyUntil = nowMs + kPageWriteMs;
    ++m_counters.pageWrites;
}

std::uint8_t CAtmegaModel::ReadFlashLow(std::uint16_t wordAddress, std::uint64_t nowMs)
{
    // Lock mode 3, a disabled chip and a busy chip all read as 0xFF, like erased flash.
    if (!Usable(nowMs) || LockMode() == 3)
        return 0xFF;
    const std::size_t byte = (std::size_t{wordAddress} * 2) % m_flash.size();
    return m_flash[byte];
}

std::uint8_t CAtmegaModel::ReadFlashHigh(std::uint16_t wordAddress, std::uint64_t nowMs)
{
    if (!Usable(nowMs) || LockMode() == 3)
        return 0xFF;
    const std::size_t byte = (std::size_t{wordAddress} * 2) % m_flash.size();
    return m_flash[byte + 1];
}

std::uint8_t CAtmegaModel::ReadSignature(std::uint8_t index) const
{
    // An override answers the same byte for every index.
    if (m_sigOverride >= 0)
        return static_cast<std::uint8_t>(m_sigOverride);
    return index < 3 ? m_part.signature[index] : 0xFF;
}

std::uint8_t CAtmegaModel::ReadFuse(Fuse which) const
{
    switch (which) {
    case Fuse::Low: return m_low;
    case Fuse::High: return m_high;
    case Fuse::Extended: return m_ext;
    case Fuse::Lock: return m_lock;
    }
    return 0xFF;
}

void CAtmegaModel::WriteFuse(Fuse which, std::uint8_t value, std::uint64_t nowMs)
{
    if (!Usable(nowMs))
        return;
    // A lock write is allowed in every lock mode. Starting from 0xFF, value 0xFC gives 0xFC, which
    // is mode 3.
    if (which == Fuse::Lock) {
        // Lock bits can only be programmed (cleared); the two top bits are unused.
        m_lock = static_cast<std::uint8_t>(m_lock & (value | 0xC0));
    } else if (LockMode() >= 2) {
        ++m_counters.lockedWrites;
        return;
    } else if (which == Fuse::Low) {
        m_low = value;
    } else if (which == Fuse::High) {
        m_high = value;
    } else {
        m_ext = value;
    }
    // Lock and fuse writes both count as fuse writes and make the chip busy.
    m_busyUntil = nowMs + kFuseWriteMs;
    ++m_counters.fuseWrites;
}

void CAtmegaModel::LoadFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    if (address >= m_flash.size())
        return;
    // Bytes past the end of flash are dropped, and an address at or past the end copies nothing.
    const std::size_t n = std::min(bytes.size(), m_flash.size() - address);
    std::memcpy(m_flash.data() + address, bytes.data(), n);
}

void CAtmegaModel::SetFuse(Fuse which, std::uint8_t value)
{
    switch (which) {
    case Fuse::Low: m_low = value; break;
    case Fuse::High: m_high = value; break;
    case Fuse::Extended: m_ext = value; break;
    case Fuse::Lock: m_lock = value; break;
    }
}

} // namespace sim
