// The handset's auxiliary ATmega as seen through its serial programming interface.
//
// Use: the relay (CAvrRelay) carries each programming instruction out on this model.
// The owner (the simulator core) reads Flash() or CheckImage() to decide whether the
// ATmega holds a valid image and which version, and may preload flash with LoadFlash().
//
//   CAtmegaModel chip;                       // ATmega324P, erased, default fuses
//   chip.LoadFlash(0, bytes);                // e.g. a scenario's image
//   imageformat::ImageStatus st = chip.CheckImage();
//
// Behaviour kept from the real part: memory instructions do nothing until programming is
// enabled; flash can only clear bits (a page write ANDs the page buffer into flash), only
// a chip erase sets them again (flash, EEPROM and lock bits); the page buffer returns to
// 0xFF after a page write; chip erase, page write and fuse/lock writes keep the chip busy
// for a while (Ready() is false), and instructions that write or read memory while busy
// are lost (counted in BusyViolations()); lock bits can only be cleared, and lock modes
// 2 and 3 stop flash and fuse writes (mode 3 also reads) until a chip erase.
// Time is passed in (milliseconds of the simulator's clock).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/protocol/ImageFormat.h"

namespace sim {

struct AvrPart {
    const char* name;
    std::array<std::uint8_t, 3> signature;
    std::uint16_t pageWords;
    std::uint16_t pages;
};

// The parts a handset may carry (the programmer's device table, without its "none" row).
enum class AvrPartId { ATmega164P, ATmega324P, ATmega644P, ATmega640, ATmega1280 };
const AvrPart& GetAvrPart(AvrPartId id);

class CAtmegaModel {
public:
    // Datasheet busy times (ms).
    static constexpr std::uint64_t kChipEraseMs = 9;
    static constexpr std::uint64_t kPageWriteMs = 5;
    static constexpr std::uint64_t kFuseWriteMs = 5;

    explicit CAtmegaModel(AvrPartId part = AvrPartId::ATmega324P);

    const AvrPart& Part() const { return m_part; }
    std::size_t FlashBytes() const { return m_flash.size(); }

    // ---- serial programming instructions ----
    void ProgrammingEnable() { m_enabled = true; }
    bool ProgrammingEnabled() const { return m_enabled; }
    // Leaves programming mode (the relay restarts the chip).
    void Release() { m_enabled = false; }
    void ChipErase(std::uint64_t nowMs);
    bool Ready(std::uint64_t nowMs) const { return nowMs >= m_busyUntil; }
    void LoadPageLow(std::uint8_t wordIndex, std::uint8_t value, std::uint64_t nowMs);
    void LoadPageHigh(std::uint8_t wordIndex, std::uint8_t value, std::uint64_t nowMs);
    void WritePage(std::uint16_t wordAddress, std::uint64_t nowMs);
    std::uint8_t ReadFlashLow(std::uint16_t wordAddress, std::uint64_t nowMs);
    std::uint8_t ReadFlashHigh(std::uint16_t wordAddress, std::uint64_t nowMs);
    // Signature and fuse reads give the stored values whether or not programming is
    // enabled (the relay answers 0xFF for them before programming enable).
    std::uint8_t ReadSignature(std::uint8_t index) const;

    enum class Fuse { Low, High, Extended, Lock };
    std::uint8_t ReadFuse(Fuse which) const;
    void WriteFuse(Fuse which, std::uint8_t value, std::uint64_t nowMs);

    // ---- state for the owner ----
    const std::vector<std::uint8_t>& Flash() const { return m_flash; }
    // Copies bytes into flash as stored (no AND), cut at the end of flash.
    void LoadFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    imageformat::ImageStatus CheckImage() const { return imageformat::CheckAvrFlash(m_flash.data(), m_flash.size()); }
    // Sets a fuse or the lock byte directly (state restore, scenarios).
    void SetFuse(Fuse which, std::uint8_t value);
    // Fault: the chip answers every signature read with this byte (e.g. 0 = dead chip).
    void SetSignatureOverride(int value) { m_sigOverride = value; }

    struct Counters {
        unsigned chipErases = 0;
        unsigned pageWrites = 0;
        unsigned fuseWrites = 0;
        unsigned busyViolations = 0; // instructions lost because the chip was busy
        unsigned lockedWrites = 0;   // writes refused by the lock bits
    };
    const Counters& GetCounters() const { return m_counters; }

private:
    bool Usable(std::uint64_t nowMs);
    int LockMode() const;
    std::size_t PageBytes() const { return std::size_t{m_part.pageWords} * 2; }

    AvrPart m_part;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_eeprom;
    std::vector<std::uint8_t> m_pageBuffer;
    std::uint8_t m_low = 0x62, m_high = 0x99, m_ext = 0xFF, m_lock = 0xFF;
    bool m_enabled = false;
    std::uint64_t m_busyUntil = 0;
    int m_sigOverride = -1;
    Counters m_counters;
};

} // namespace sim
