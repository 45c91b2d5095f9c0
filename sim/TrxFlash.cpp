/*
 * Models the transceiver flash as a byte vector that starts erased (0xFF). The sector map is
 * recomputed from the hardware id on every call, so SetHardwareId changes the map at once without
 * touching the contents.
 */
#include "sim/TrxFlash.h"

#include <algorithm>
#include <cstring>

namespace sim {

CTrxFlash::CTrxFlash(std::uint16_t hardwareId) : m_id(hardwareId), m_data(kSize, 0xFF) {}

std::uint32_t CTrxFlash::SectorSizeAt(std::uint32_t a) const
{
    if (a >= kSize)
        return 0;
    // With id 4003, address 0x8000 lies in an 8 KiB sector because it is below 0x10000; with id
    // 4100 it lies in a 64 KiB sector.
    if (TopOnlyMap())
        return a < 0x7F0000 ? 0x10000 : 0x2000;
    return (a >= 0x10000 && a <= 0x7EFFFF) ? 0x10000 : 0x2000;
}

std::uint32_t CTrxFlash::SectorStart(std::uint32_t a) const
{
    const std::uint32_t size = SectorSizeAt(a);
    // Sizes are powers of two and sectors are aligned, so masking finds the start: 0x12345 in a 64
    // KiB sector gives 0x10000.
    return size == 0 ? a : a & ~(size - 1);
}

std::size_t CTrxFlash::SectorCount() const
{
    std::size_t n = 0;
    for (std::uint32_t a = 0; a < kSize; a += SectorSizeAt(a))
        ++n;
    return n;
}

bool CTrxFlash::EraseSector(std::uint32_t address)
{
    const std::uint32_t size = SectorSizeAt(address);
    if (size == 0)
        return false;
    const std::uint32_t start = SectorStart(address);
    std::fill_n(m_data.begin() + start, size, std::uint8_t{0xFF});
    return true;
}

bool CTrxFlash::Program(std::uint32_t address, const std::uint8_t* data, std::size_t len)
{
    if (address > kSize || len > kSize - address)
        return false;
    std::uint8_t* dst = m_data.data() + address;
    // AND means only clearing bits takes effect; setting bits back needs an erase.
    for (std::size_t i = 0; i < len; ++i)
        dst[i] &= data[i];
    return true;
}

std::uint32_t CTrxFlash::Checksum(const std::uint8_t* data, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < len; ++i)
        sum += data[i];
    return sum ^ 0xAAAAAAAAu;
}

std::uint32_t CTrxFlash::Checksum(std::uint32_t address, std::size_t len) const
{
    if (address > kSize || len > kSize - address)
        return 0;
    return Checksum(m_data.data() + address, len);
}

void CTrxFlash::SetData(std::vector<std::uint8_t> data)
{
    data.resize(kSize, 0xFF);
    m_data = std::move(data);
}

} // namespace sim
