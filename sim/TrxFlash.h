// The transceiver's 8 MiB flash with the sector map that its hardware id selects.
//
// Use: the boot loader engine (CTrxBootLoader) erases and programs it; the simulator core
// reads CheckImage() to decide whether the transceiver holds a valid image and which
// version, and saves or restores Data().
//
//   CTrxFlash flash(4003);                 // ids 4003..4099: 8 KiB sectors at both ends
//   flash.SetHardwareId(4100);             // ids from 4100: 8 KiB sectors at the top only
//   imageformat::ImageStatus st = flash.CheckImage();
//
// Programming can only clear bits; erasing a sector sets it to 0xFF. Ids below 4100 use
// the first map and info block address (0x00008000), the others the second (0x007FA000).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/protocol/ImageFormat.h"

namespace sim {

class CTrxFlash {
public:
    static constexpr std::uint32_t kSize = imageformat::kTrxFlashSize;
    static constexpr std::uint16_t kDefaultHardwareId = 4003;

    explicit CTrxFlash(std::uint16_t hardwareId = kDefaultHardwareId);

    void SetHardwareId(std::uint16_t id) { m_id = id; }
    std::uint16_t HardwareId() const { return m_id; }
    bool TopOnlyMap() const { return m_id >= 4100; }
    std::uint32_t InfoBlockAddress() const { return TopOnlyMap() ? 0x007FA000u : 0x00008000u; }

    // Size of the sector that starts at (or holds) `address`; 0 beyond the flash.
    std::uint32_t SectorSizeAt(std::uint32_t address) const;
    std::uint32_t SectorStart(std::uint32_t address) const;
    std::size_t SectorCount() const;

    // Sets the sector holding `address` to 0xFF; false beyond the flash.
    bool EraseSector(std::uint32_t address);
    // ANDs bytes into flash; false when the range runs past the flash (nothing written).
    bool Program(std::uint32_t address, const std::uint8_t* data, std::size_t len);
    // The boot loader's checksum: 32-bit sum of the bytes XOR 0xAAAAAAAA.
    std::uint32_t Checksum(std::uint32_t address, std::size_t len) const;
    static std::uint32_t Checksum(const std::uint8_t* data, std::size_t len);

    const std::vector<std::uint8_t>& Data() const { return m_data; }
    // Replaces the contents (state restore, scenarios); cut or padded with 0xFF to 8 MiB.
    void SetData(std::vector<std::uint8_t> data);

    imageformat::ImageStatus CheckImage() const
    {
        return imageformat::CheckTrxFlash(m_data.data(), m_data.size(), InfoBlockAddress());
    }

private:
    std::uint16_t m_id;
    std::vector<std::uint8_t> m_data;
};

} // namespace sim
