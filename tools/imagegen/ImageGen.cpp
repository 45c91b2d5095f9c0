/*
 * Builds the placeholder firmware images: a transceiver image of big-endian address and length
 * records, an ATmega flash image and its Intel HEX text, and DFU files for the loader and the
 * application. Filler bytes come from a xorshift32 stream seeded with the CRC-32 of
 * "kind/version", so the same version always gives the same bytes and each kind gets its own
 * stream. Each maker places its content first and computes its checksums last, because every
 * checksum covers bytes written before it. TrxImageToFlash and WriteTrxInfoBlock turn a
 * transceiver image into a flat flash and add the info block the programmer would write.
 */
#include "tools/imagegen/ImageGen.h"

#include <cstdio>
#include <cstring>

namespace imagegen {

using namespace imageformat;

namespace {

// Fixed filler: xorshift32, four bytes a step.
class Filler {
public:
    // A zero seed is replaced because xorshift keeps a zero state at zero forever.
    explicit Filler(std::uint32_t seed) : m_state(seed ? seed : 0x9E3779B9u) {}
    // Whole words are stored little-endian; a tail of 1 to 3 bytes takes the low bytes of one more
    // word, e.g. n = 6 writes one word and then the two low bytes of the next.
    void Fill(std::uint8_t* p, std::size_t n)
    {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            PutLe32(p + i, Next());
        if (i < n) {
            const std::uint32_t v = Next();
            for (std::size_t k = 0; i < n; ++i, ++k)
                p[i] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }

private:
    std::uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    std::uint32_t m_state;
};

// Joining kind and version gives each image kind its own stream for the same version, e.g. from
// the key "trx/DB17001".
std::uint32_t Seed(const char* kind, const std::string& version)
{
    std::string key = std::string(kind) + "/" + version;
    return Crc32(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

constexpr const char kTrxBuildText[] = "Tessary transceiver firmware";

} // namespace

std::vector<std::uint8_t> MakeTrxImage(const std::string& version, const std::string& release)
{
    std::vector<std::uint8_t> img(kTrxImageSize, 0);
    Filler filler(Seed("trx", version));
    std::uint8_t* p = img.data();
    // Record 1, record 2, end record.
    const std::size_t rec1 = 8;
    // Record 2's header follows record 1's data, so record 2's data begins 8 bytes after that: 8 +
    // record 1 length + 8.
    const std::size_t rec2 = rec1 + kTrxRecord1Length + 8;
    PutBe32(p, kTrxRecord1Address);
    PutBe32(p + 4, kTrxRecord1Length);
    filler.Fill(p + rec1, kTrxRecord1Length);
    PutBe32(p + rec2 - 8, kTrxRecord2Address);
    PutBe32(p + rec2 - 4, kTrxRecord2Length);
    // The filler continues where record 1 stopped, so record 2's bytes also depend on record 1's
    // length.
    filler.Fill(p + rec2, kTrxRecord2Length);
    // Two zero words end the record list.
    PutBe32(p + rec2 + kTrxRecord2Length, 0);
    PutBe32(p + rec2 + kTrxRecord2Length + 4, 0);

    // Maps an address inside record 1 to its byte in the image; valid only for addresses within
    // record 1.
    const auto at = [&](std::uint32_t address) { return p + rec1 + (address - kTrxRecord1Address); };
    // Info pointers and their texts.
    const std::string texts[3] = {version, release, kTrxBuildText};
    for (int i = 0; i < 3; ++i) {
        // Pointer i holds the big-endian address of text i, so a reader finds each text through
        // record addresses rather than image offsets.
        PutBe32(at(kTrxInfoPointers + 4 * static_cast<std::uint32_t>(i)), kTrxTextAddress[i]);
        // Written after the filler so the texts replace filler bytes and are not overwritten.
        PutText(at(kTrxTextAddress[i]), kTrxTextMax, texts[i]);
    }
    // Integrity header over both records.
    std::uint8_t* hdr = at(kTrxHeaderAddress);
    // Cleared so unused header bytes are zero rather than filler.
    std::memset(hdr, 0, kTrxHeaderSize);
    std::memcpy(hdr, kTrxHeaderMagic, 4);
    PutBe32(hdr + 4, 2);
    PutBe32(hdr + kTrxHeaderRanges, kTrxRecord1Address);
    PutBe32(hdr + kTrxHeaderRanges + 4, kTrxRecord1Length);
    PutBe32(hdr + kTrxHeaderRanges + 8, kTrxRecord2Address);
    PutBe32(hdr + kTrxHeaderRanges + 12, kTrxRecord2Length);
    // The CRC field is zero while the CRC is taken.
    std::uint32_t reg = CrcUpdate(0xFFFFFFFFu, p + rec1, kTrxRecord1Length);
    reg = CrcUpdate(reg, p + rec2, kTrxRecord2Length);
    // Stored big-endian like every other transceiver field.
    PutBe32(hdr + kTrxHeaderCrc, ~reg);
    return img;
}

std::vector<std::uint8_t> TrxImageToFlash(const std::vector<std::uint8_t>& image)
{
    // Starts fully erased, 0xFF, so gaps between records read as erased.
    std::vector<std::uint8_t> flash(kTrxFlashSize, 0xFF);
    const auto records = ParseTrxRecords(image.data(), image.size());
    // An image that does not parse gives an all-erased flash rather than an error.
    if (!records)
        return flash;
    for (const TrxRecord& r : *records) {
        // A record starting past the flash is skipped, and one running over the end is cut, e.g.
        // 10 bytes starting 4 bytes before the end copy only 4.
        if (r.address >= flash.size())
            continue;
        const std::size_t n = std::min<std::size_t>(r.length, flash.size() - r.address);
        std::memcpy(flash.data() + r.address, image.data() + r.offset, n);
    }
    return flash;
}

void WriteTrxInfoBlock(std::vector<std::uint8_t>& flash, std::uint32_t address, const std::string& stamp)
{
    // Checked as address > size - block so the sum address + block cannot overflow; a flash
    // smaller than one block gets nothing.
    if (flash.size() < kInfoBlockSize || address > flash.size() - kInfoBlockSize)
        return;
    std::uint8_t* b = flash.data() + address;
    std::memset(b, 0, kInfoBlockSize);
    std::memcpy(b, kInfoMarker, sizeof kInfoMarker);
    // The format number is stored little-endian in bytes 9 and 10.
    b[9] = kInfoFormat & 0xFF;
    b[10] = kInfoFormat >> 8;
    // 24 characters of time stamp, no terminator.
    std::memcpy(b + 11, stamp.data(), std::min<std::size_t>(24, stamp.size()));
    for (int i = 0; i < 3; ++i) {
        // Pointers are read from the flash itself, so the records must already sit at their
        // addresses, as TrxImageToFlash leaves them.
        const std::uint32_t ptr = GetBe32(flash.data() + kTrxInfoPointers + 4 * i);
        if (ptr >= flash.size())
            continue;
        // Copies up to kTrxTextMax bytes, stopping after the terminator or at the end of flash; a
        // text that fills the field gets no terminator.
        for (std::size_t k = 0; k < kTrxTextMax && ptr + k < flash.size(); ++k) {
            b[kInfoTextOffset[i] + k] = flash[ptr + k];
            if (flash[ptr + k] == 0)
                break;
        }
    }
    // A wrapping 16-bit sum of bytes 0 to 253 is XORed with 0xAAAA and stored little-endian in
    // bytes 254 and 255.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 254; ++i)
        sum = static_cast<std::uint16_t>(sum + b[i]);
    PutLe16(b + 254, static_cast<std::uint16_t>(sum ^ 0xAAAA));
}

std::vector<std::uint8_t> MakeAtmegaFlash(const std::string& version, const std::string& release)
{
    // Covers address 0 through kAvrHighestAddress inclusive, all 0xFF, so the gap between the
    // regions stays erased.
    std::vector<std::uint8_t> flash(kAvrHighestAddress + 1, 0xFF);
    Filler filler(Seed("avr", version));
    filler.Fill(flash.data() + kAvrRegion1Start, kAvrRegion1Length);
    // Region 2 is filled only up to the info record, which is written next; the same filler
    // continues from region 1.
    filler.Fill(flash.data() + kAvrRegion2Start, kAvrInfoAddress - kAvrRegion2Start);
    std::uint8_t* rec = flash.data() + kAvrInfoAddress;
    std::memset(rec, 0, kAvrInfoSize);
    std::memcpy(rec, kAvrInfoMagic, 4);
    rec[4] = 2;
    PutLe16(rec + kAvrInfoRanges, static_cast<std::uint16_t>(kAvrRegion1Start));
    PutLe16(rec + kAvrInfoRanges + 2, static_cast<std::uint16_t>(kAvrRegion1Length));
    PutLe16(rec + kAvrInfoRanges + 4, static_cast<std::uint16_t>(kAvrRegion2Start));
    // The listed range for region 2 ends where the info record begins.
    PutLe16(rec + kAvrInfoRanges + 6, static_cast<std::uint16_t>(kAvrInfoAddress - kAvrRegion2Start));
    PutText(rec + kAvrInfoVersion, kAvrTextField, version);
    PutText(rec + kAvrInfoRelease, kAvrTextField, release);
    std::uint32_t reg = CrcUpdate(0xFFFFFFFFu, flash.data() + kAvrRegion1Start, kAvrRegion1Length);
    reg = CrcUpdate(reg, flash.data() + kAvrRegion2Start, kAvrInfoAddress - kAvrRegion2Start);
    // The record is hashed from its start up to, but not including, the CRC field.
    reg = CrcUpdate(reg, rec, kAvrInfoCrc);
    PutLe32(rec + kAvrInfoCrc, ~reg);
    return flash;
}

std::string MakeAtmegaHex(const std::string& version, const std::string& release)
{
    const std::vector<std::uint8_t> flash = MakeAtmegaFlash(version, release);
    std::string out;
    out.reserve(kAvrHexSize);
    char line[80];
    const auto emit = [&](std::uint32_t start, std::uint32_t length) {
        // One data record per kAvrHexBytesPerLine bytes; the last line of a region carries the
        // remainder.
        for (std::uint32_t a = start; a < start + length; a += kAvrHexBytesPerLine) {
            const std::uint32_t n = std::min<std::uint32_t>(kAvrHexBytesPerLine, start + length - a);
            // The checksum covers the count, the address high and low bytes, record type 00 and
            // each data byte, and the line ends with its two's complement, e.g. one byte FF at
            // 0000 gives :01000000FF00.
            std::uint8_t sum = static_cast<std::uint8_t>(n + (a >> 8) + (a & 0xFF));
            int len = std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(a));
            for (std::uint32_t i = 0; i < n; ++i) {
                sum = static_cast<std::uint8_t>(sum + flash[a + i]);
                len += std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X", flash[a + i]);
            }
            std::snprintf(line + len, sizeof line - static_cast<std::size_t>(len), "%02X\r\n",
                          static_cast<unsigned>(static_cast<std::uint8_t>(-sum)));
            out += line;
        }
    };
    // Only the two regions are written, with four-digit addresses and no extended-address records.
    emit(kAvrRegion1Start, kAvrRegion1Length);
    emit(kAvrRegion2Start, kAvrRegion2Length);
    // Intel HEX end-of-file record.
    out += ":00000001FF\r\n";
    return out;
}

std::vector<std::uint8_t> MakeDfuFile(DfuKind kind, const std::string& version, const std::string& release)
{
    const bool loader = kind == DfuKind::Loader;
    // The two kinds differ in file size, kind tag and filler seed.
    const std::size_t size = loader ? kDfuLoaderFileSize : kDfuAppFileSize;
    std::vector<std::uint8_t> f(size, 0);
    std::uint8_t* p = f.data();
    std::memcpy(p, kDfuMagic, 8);
    std::memcpy(p + kDfuKind, loader ? kDfuKindLoader : kDfuKindApp, 4);
    PutText(p + kDfuVersion, kDfuTextField, version);
    PutText(p + kDfuRelease, kDfuTextField, release);
    // The payload is everything between the header and the suffix.
    const std::size_t payload = size - kDfuPayload - kDfuSuffixSize;
    PutLe32(p + kDfuPayloadLength, static_cast<std::uint32_t>(payload));
    Filler filler(Seed(loader ? "loader" : "app", version));
    filler.Fill(p + kDfuPayload, payload);
    // The payload CRC is stored before the header CRC, which covers the bytes from 0 up to its own
    // field.
    PutLe32(p + kDfuPayloadCrc, Crc32(p + kDfuPayload, payload));
    PutLe32(p + kDfuHeaderCrc, Crc32(p, kDfuHeaderCrc));
    // The DFU suffix at the end holds device, product, vendor, DFU version, "UFD", the suffix
    // length and then the CRC.
    std::uint8_t* s = p + size - kDfuSuffixSize;
    PutLe16(s, 0xFFFF); // bcdDevice: not used
    PutLe16(s + 2, kDfuProductId);
    PutLe16(s + 4, kDfuVendorId);
    PutLe16(s + 6, kDfuBcd);
    s[8] = 'U';
    s[9] = 'F';
    s[10] = 'D';
    s[11] = kDfuSuffixSize;
    // Written last, because the suffix CRC covers every byte of the file except its own four.
    PutLe32(s + 12, DfuCrc(p, size - 4));
    return f;
}

} // namespace imagegen
