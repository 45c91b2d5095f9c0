// Where a version text and an integrity check sit in each of the handset's four firmware
// images, and the checks that decide "valid image, version X" from stored bytes.
//
// The images themselves are made by tools/imagegen (tessary-imagegen); the simulator runs
// these checks on what its flash memories actually hold after programming. Nothing here
// knows which versions the tool carries.
//
// Transceiver image (programmer records, read in place by the tool):
//   records [addr u32 BE][len u32 BE][data] ..., end record (0, 0). Two records:
//   0x00010000 (2,491,192 bytes) and 0x00400000 (629,068 bytes); 3,120,284 bytes in all.
//   0x00011000, 0x00011004, 0x00011008: three u32 BE pointers to NUL-terminated texts
//     (0x00011040 version, 0x00011068 release key, 0x00011090 build text; 40 bytes each).
//   0x00011010: integrity header (kTrxHeader* below): "TRXH", range count, ranges, CRC-32
//     over the ranges' bytes in order, the 4 CRC bytes counted as zero. Only record bytes
//     are covered, never the unused tails of sectors (the programmer sends those as it likes).
//   The programmer adds an info block (INFO sector); CheckTrxFlash checks both.
//
// ATmega image (Intel HEX, 16 data bytes a line, CRLF, highest address 0x4BFF, 39,270 bytes):
//   data at 0x0000..0x2A81 and 0x4000..0x4BFF; the gap is not in the file. An info record
//   of 128 bytes at 0x4B80 (kAvr* below): "TAVR", ranges, version, release, CRC-32 over
//   the ranges then the record's first 124 bytes, stored little-endian at +124.
//
// BlueCore DFU files (loader 1,335,874 bytes, application 3,725,816 bytes):
//   [8-byte magic "TESSADFU"][header, 88 bytes][payload][USB DFU suffix, 16 bytes]
//   header at 8: kind "LOAD"/"APPL", version (32), release (32), payload length u32 LE,
//   payload CRC-32 u32 LE, 8 zero bytes, header CRC-32 (over bytes 0..91) u32 LE at 92.
//   Suffix: bcdDevice, idProduct 0x54DF, idVendor 0x7A3C, bcdDFU 0x0100, "UFD", 16,
//   dwCRC = DFU CRC (CRC-32 register preset to all ones, not inverted at the end) of
//   every byte but the last four. A file whose suffix was stripped by the host is also
//   accepted by CheckDfuFile (the header says where the payload ends).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace imageformat {

// ------------------------------------------------------------------------------------
// Common helpers
// ------------------------------------------------------------------------------------
inline constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[i] = c;
    }
    return t;
}();

// Raw CRC-32 register update (reflected, polynomial 0xEDB88320), no pre or post inversion.
inline std::uint32_t CrcUpdate(std::uint32_t reg, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        reg = kCrcTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

// The usual CRC-32 (as zlib computes it).
inline std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) { return ~CrcUpdate(0xFFFFFFFFu, p, n); }

// The DFU file suffix's dwCRC: preset to all ones, no final inversion.
inline std::uint32_t DfuCrc(const std::uint8_t* p, std::size_t n) { return CrcUpdate(0xFFFFFFFFu, p, n); }

inline std::uint32_t GetBe32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t GetLe32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void PutLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// A NUL-terminated text of at most `max` bytes (a full field without NUL is taken whole).
inline std::string GetText(const std::uint8_t* p, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Copies `text` into a NUL-padded field; a text that does not fit is cut so that at
// least one NUL stays.
inline void PutText(std::uint8_t* p, std::size_t field, const std::string& text)
{
    std::memset(p, 0, field);
    std::memcpy(p, text.data(), text.size() < field ? text.size() : field - 1);
}

// What a check found.
struct ImageStatus {
    bool valid = false;
    std::string version;  // the image's version text (empty when not valid)
    std::string release;  // the release key it was built with (informational)
    std::string reason;   // why it is not valid
};

// ------------------------------------------------------------------------------------
// Transceiver
// ------------------------------------------------------------------------------------
inline constexpr std::uint32_t kTrxRecord1Address = 0x00010000;
inline constexpr std::uint32_t kTrxRecord1Length = 2491192;
inline constexpr std::uint32_t kTrxRecord2Address = 0x00400000;
inline constexpr std::uint32_t kTrxRecord2Length = 629068;
inline constexpr std::size_t kTrxImageSize = 8 + kTrxRecord1Length + 8 + kTrxRecord2Length + 8;
inline constexpr std::uint32_t kTrxFlashSize = 0x00800000;

inline constexpr std::uint32_t kTrxInfoPointers = 0x00011000;  // three u32 BE pointers
inline constexpr std::uint32_t kTrxTextAddress[3] = {0x00011040, 0x00011068, 0x00011090};
inline constexpr std::size_t kTrxTextMax = 40;                 // as the info block holds them

inline constexpr std::uint32_t kTrxHeaderAddress = 0x00011010;
inline constexpr char kTrxHeaderMagic[4] = {'T', 'R', 'X', 'H'};
inline constexpr std::size_t kTrxMaxRanges = 4;
inline constexpr std::size_t kTrxHeaderRanges = 8;               // offset of the ranges
inline constexpr std::size_t kTrxHeaderCrc = 8 + 8 * kTrxMaxRanges; // offset of the CRC (40)
inline constexpr std::size_t kTrxHeaderSize = kTrxHeaderCrc + 4;

// Info block written by the programmer (first 256 bytes of the info sector).
inline constexpr std::size_t kInfoBlockSize = 256;
inline constexpr std::uint8_t kInfoMarker[9] = {'I', 'N', 'F', 'O', 0, 0xE3, 0xE4, 0xEC, 0xE5};
inline constexpr std::uint16_t kInfoFormat = 0x0204;
inline constexpr std::size_t kInfoTextOffset[3] = {128, 168, 208};

struct TrxRecord {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::size_t offset = 0; // of the data within the image
};

// Walks the records of an image; nullopt when a record runs past the end or no end
// record is found.
inline std::optional<std::vector<TrxRecord>> ParseTrxRecords(const std::uint8_t* image, std::size_t size)
{
    std::vector<TrxRecord> out;
    std::size_t pos = 0;
    while (pos + 8 <= size) {
        const std::uint32_t addr = GetBe32(image + pos);
        const std::uint32_t len = GetBe32(image + pos + 4);
        if (addr == 0 && len == 0)
            return out;
        if (len > size - pos - 8)
            return std::nullopt;
        out.push_back({addr, len, pos + 8});
        pos += 8 + len;
    }
    return std::nullopt;
}

// Checks the transceiver flash contents (whole flash, flat) and the info block that
// the programmer wrote at `infoBlockAddress` (the hardware table row's). The version
// is the text that the image's first info pointer names.
inline ImageStatus CheckTrxFlash(const std::uint8_t* flash, std::size_t size, std::uint32_t infoBlockAddress)
{
    ImageStatus st;
    if (size < kTrxHeaderAddress + kTrxHeaderSize || infoBlockAddress > size - kInfoBlockSize) {
        st.reason = "flash too small";
        return st;
    }
    const std::uint8_t* info = flash + infoBlockAddress;
    if (std::memcmp(info, kInfoMarker, sizeof kInfoMarker) != 0 || info[9] != (kInfoFormat & 0xFF) ||
        info[10] != (kInfoFormat >> 8)) {
        st.reason = "no info block";
        return st;
    }
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 254; ++i)
        sum = static_cast<std::uint16_t>(sum + info[i]);
    if (static_cast<std::uint16_t>(sum ^ 0xAAAA) != GetLe16(info + 254)) {
        st.reason = "info block checksum";
        return st;
    }
    const std::uint8_t* hdr = flash + kTrxHeaderAddress;
    if (std::memcmp(hdr, kTrxHeaderMagic, 4) != 0) {
        st.reason = "no image header";
        return st;
    }
    const std::uint32_t count = GetBe32(hdr + 4);
    if (count == 0 || count > kTrxMaxRanges) {
        st.reason = "bad image header";
        return st;
    }
    const std::uint32_t crcAt = kTrxHeaderAddress + kTrxHeaderCrc;
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint32_t a = GetBe32(hdr + kTrxHeaderRanges + 8 * r);
        const std::uint32_t n = GetBe32(hdr + kTrxHeaderRanges + 8 * r + 4);
        if (a > size || n > size - a) {
            st.reason = "bad image header";
            return st;
        }
        // The CRC field itself counts as zero bytes.
        if (crcAt >= a && crcAt + 4 <= a + n) {
            static constexpr std::uint8_t zero[4] = {0, 0, 0, 0};
            reg = CrcUpdate(reg, flash + a, crcAt - a);
            reg = CrcUpdate(reg, zero, 4);
            reg = CrcUpdate(reg, flash + crcAt + 4, a + n - crcAt - 4);
        } else {
            reg = CrcUpdate(reg, flash + a, n);
        }
    }
    if (~reg != GetBe32(flash + crcAt)) {
        st.reason = "image checksum";
        return st;
    }
    const auto text = [&](int i) -> std::string {
        const std::uint32_t p = GetBe32(flash + kTrxInfoPointers + 4 * i);
        if (p >= size)
            return {};
        return GetText(flash + p, std::min<std::size_t>(kTrxTextMax, size - p));
    };
    st.valid = true;
    st.version = text(0);
    st.release = text(1);
    return st;
}

// ------------------------------------------------------------------------------------
// ATmega
// ------------------------------------------------------------------------------------
inline constexpr std::uint32_t kAvrHighestAddress = 0x4BFF;
inline constexpr std::uint32_t kAvrRegion1Start = 0x0000;
inline constexpr std::uint32_t kAvrRegion1Length = 0x2A82;
inline constexpr std::uint32_t kAvrRegion2Start = 0x4000;
inline constexpr std::uint32_t kAvrRegion2Length = 0x0C00;
inline constexpr std::size_t kAvrHexSize = 39270;
inline constexpr std::size_t kAvrHexBytesPerLine = 16;

inline constexpr std::uint32_t kAvrInfoAddress = 0x4B80;
inline constexpr std::size_t kAvrInfoSize = 128;
inline constexpr char kAvrInfoMagic[4] = {'T', 'A', 'V', 'R'};
inline constexpr std::size_t kAvrMaxRanges = 4;
inline constexpr std::size_t kAvrInfoRanges = 8;   // 4 x (u16 LE start, u16 LE length)
inline constexpr std::size_t kAvrInfoVersion = 24; // 32 bytes
inline constexpr std::size_t kAvrInfoRelease = 56; // 32 bytes
inline constexpr std::size_t kAvrTextField = 32;
inline constexpr std::size_t kAvrInfoCrc = 124;    // u32 LE

// Checks ATmega flash contents (byte-addressed, low byte of word 0 first).
inline ImageStatus CheckAvrFlash(const std::uint8_t* flash, std::size_t size)
{
    ImageStatus st;
    if (size < kAvrInfoAddress + kAvrInfoSize) {
        st.reason = "flash too small";
        return st;
    }
    const std::uint8_t* rec = flash + kAvrInfoAddress;
    if (std::memcmp(rec, kAvrInfoMagic, 4) != 0) {
        st.reason = "no info record";
        return st;
    }
    const unsigned count = rec[4];
    if (count == 0 || count > kAvrMaxRanges) {
        st.reason = "bad info record";
        return st;
    }
    std::uint32_t reg = 0xFFFFFFFFu;
    for (unsigned r = 0; r < count; ++r) {
        const std::uint32_t a = GetLe16(rec + kAvrInfoRanges + 4 * r);
        const std::uint32_t n = GetLe16(rec + kAvrInfoRanges + 4 * r + 2);
        if (a + n > size) {
            st.reason = "bad info record";
            return st;
        }
        reg = CrcUpdate(reg, flash + a, n);
    }
    reg = CrcUpdate(reg, rec, kAvrInfoCrc);
    if (~reg != GetLe32(rec + kAvrInfoCrc)) {
        st.reason = "image checksum";
        return st;
    }
    st.valid = true;
    st.version = GetText(rec + kAvrInfoVersion, kAvrTextField);
    st.release = GetText(rec + kAvrInfoRelease, kAvrTextField);
    return st;
}

// Reads an Intel HEX text (data and end-of-file records only) into a byte image whose
// uncovered bytes are 0xFF (erased flash). nullopt on any malformed record.
inline std::optional<std::vector<std::uint8_t>> ParseIntelHex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = text.find_first_not_of("\r\n", end);
        if (pos == std::string::npos)
            pos = text.size();
        if (line.empty())
            continue;
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = hex(line[i]), lo = hex(line[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        const std::size_t n = bytes[0];
        if (bytes.size() != n + 5)
            return std::nullopt;
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        if (sum != 0)
            return std::nullopt;
        const std::uint32_t addr = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        if (bytes[3] == 1)
            return out;
        if (bytes[3] != 0)
            return std::nullopt;
        if (out.size() < addr + n)
            out.resize(addr + n, 0xFF);
        std::memcpy(out.data() + addr, bytes.data() + 4, n);
    }
    return std::nullopt; // no end-of-file record
}

// ------------------------------------------------------------------------------------
// BlueCore DFU files
// ------------------------------------------------------------------------------------
inline constexpr std::size_t kDfuAppFileSize = 3725816;
inline constexpr std::size_t kDfuLoaderFileSize = 1335874;
inline constexpr char kDfuMagic[8] = {'T', 'E', 'S', 'S', 'A', 'D', 'F', 'U'};
inline constexpr char kDfuKindLoader[4] = {'L', 'O', 'A', 'D'};
inline constexpr char kDfuKindApp[4] = {'A', 'P', 'P', 'L'};
inline constexpr std::size_t kDfuKind = 8;
inline constexpr std::size_t kDfuVersion = 12;   // 32 bytes
inline constexpr std::size_t kDfuRelease = 44;   // 32 bytes
inline constexpr std::size_t kDfuTextField = 32;
inline constexpr std::size_t kDfuPayloadLength = 76;
inline constexpr std::size_t kDfuPayloadCrc = 80;
inline constexpr std::size_t kDfuHeaderCrc = 92; // CRC-32 of bytes 0..91
inline constexpr std::size_t kDfuPayload = 96;
inline constexpr std::size_t kDfuSuffixSize = 16;
inline constexpr std::uint16_t kDfuVendorId = 0x7A3C;
inline constexpr std::uint16_t kDfuProductId = 0x54DF;
inline constexpr std::uint16_t kDfuBcd = 0x0100;

enum class DfuKind { None, Loader, Application };

struct DfuStatus : ImageStatus {
    DfuKind kind = DfuKind::None;
    bool hadSuffix = false;
};

// True when the last 16 bytes look like a DFU suffix ("UFD", length 16).
inline bool HasDfuSuffix(const std::uint8_t* file, std::size_t size)
{
    if (size < kDfuSuffixSize)
        return false;
    const std::uint8_t* s = file + size - kDfuSuffixSize;
    return s[8] == 'U' && s[9] == 'F' && s[10] == 'D' && s[11] == kDfuSuffixSize;
}

inline DfuStatus CheckDfuFile(const std::uint8_t* file, std::size_t size)
{
    DfuStatus st;
    if (size < kDfuPayload) {
        st.reason = "file too short";
        return st;
    }
    if (std::memcmp(file, kDfuMagic, 8) != 0) {
        st.reason = "no magic";
        return st;
    }
    if (Crc32(file, kDfuHeaderCrc) != GetLe32(file + kDfuHeaderCrc)) {
        st.reason = "header checksum";
        return st;
    }
    const std::size_t payload = GetLe32(file + kDfuPayloadLength);
    if (payload > size - kDfuPayload) {
        st.reason = "file too short";
        return st;
    }
    const std::size_t body = kDfuPayload + payload;
    if (size == body + kDfuSuffixSize) {
        if (!HasDfuSuffix(file, size)) {
            st.reason = "bad suffix";
            return st;
        }
        const std::uint8_t* s = file + size - kDfuSuffixSize;
        if (GetLe16(s + 6) != kDfuBcd) {
            st.reason = "bad suffix";
            return st;
        }
        if (DfuCrc(file, size - 4) != GetLe32(s + 12)) {
            st.reason = "suffix CRC";
            return st;
        }
        st.hadSuffix = true;
    } else if (size != body) {
        st.reason = "length mismatch";
        return st;
    }
    if (Crc32(file + kDfuPayload, payload) != GetLe32(file + kDfuPayloadCrc)) {
        st.reason = "payload checksum";
        return st;
    }
    if (std::memcmp(file + kDfuKind, kDfuKindLoader, 4) == 0)
        st.kind = DfuKind::Loader;
    else if (std::memcmp(file + kDfuKind, kDfuKindApp, 4) == 0)
        st.kind = DfuKind::Application;
    else {
        st.reason = "unknown kind";
        return st;
    }
    st.valid = true;
    st.version = GetText(file + kDfuVersion, kDfuTextField);
    st.release = GetText(file + kDfuRelease, kDfuTextField);
    return st;
}

} // namespace imageformat
