// The four placeholder images: sizes and layouts, where versions sit, and the checks that
// tell a valid image from a damaged one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "sim/protocol/ImageFormat.h"
#include "tools/imagegen/ImageGen.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using imageformat::DfuKind;

// Checks the generated placeholder images against their byte layouts, and runs imageformat's
// validity checks on intact and damaged copies. The transceiver image is a chain of records, each
// a big-endian address and length followed by that many bytes and closed by a zero/zero record.
// FlashWithInfoBlock lays that chain into an 8 MiB flash and adds the 256-byte info block
// CheckTrxFlash reads. ReadHex parses the ATmega Intel HEX into a 32 KiB flash for CheckAvrFlash,
// and RefCrcRegister recomputes the DFU suffix CRC bit by bit. The ImageGenProgram fixture runs
// the generator program and compares its files with the library's bytes.
std::uint32_t Be32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Bit-by-bit CRC-32 register (reflected 0xEDB88320), as a reference.
std::uint32_t RefCrcRegister(const std::uint8_t* p, std::size_t n)
{
    // Starts at all ones with no final inversion, giving the raw register the DFU suffix stores;
    // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, selecting whether
    // the polynomial is XORed in.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

// A flat 8 MiB flash with the image's records and an info block laid out by hand.
Bytes FlashWithInfoBlock(const Bytes& image, std::uint32_t infoAt)
{
    // Unwritten flash reads 0xFF, as erased flash does.
    Bytes flash(8u << 20, 0xFF);
    std::size_t pos = 0;
    for (;;) {
        // Records are read until the zero address and zero length pair; each lands at its own
        // address, so gaps between records stay 0xFF.
        const std::uint32_t a = Be32(image, pos), n = Be32(image, pos + 4);
        if (a == 0 && n == 0)
            break;
        std::copy(image.begin() + static_cast<long>(pos + 8), image.begin() + static_cast<long>(pos + 8 + n),
                  flash.begin() + a);
        pos += 8 + n;
    }
    // The first 256 bytes at infoAt are zeroed and filled: the header at 0, a 24-character stamp
    // at 11, and three 40-byte text fields at 128, 168 and 208.
    std::uint8_t* b = flash.data() + infoAt;
    std::fill(b, b + 256, 0);
    const std::uint8_t head[] = {'I', 'N', 'F', 'O', 0, 0xE3, 0xE4, 0xEC, 0xE5, 0x04, 0x02};
    std::copy(std::begin(head), std::end(head), b);
    const char stamp[] = "Sat Dec 12 12:00:00 2026";
    std::copy(stamp, stamp + 24, b + 11);
    for (int t = 0; t < 3; ++t) {
        // Each text is reached through a big-endian pointer at 0x11000 + 4t and copied up to its
        // terminator or 40 bytes; the zeroed block terminates shorter texts.
        const std::uint32_t ptr = Be32(flash, 0x11000 + 4 * t);
        for (int k = 0; k < 40 && flash[ptr + k] != 0; ++k)
            b[128 + 40 * t + k] = flash[ptr + k];
    }
    // The 16-bit sum of bytes 0..253, XORed with 0xAAAA, goes little endian into bytes 254 and
    // 255; a sum of 0x1234 is stored as 0x9E then 0xB8.
    std::uint16_t sum = 0;
    for (int i = 0; i < 254; ++i)
        sum = static_cast<std::uint16_t>(sum + b[i]);
    sum ^= 0xAAAA;
    b[254] = static_cast<std::uint8_t>(sum);
    b[255] = static_cast<std::uint8_t>(sum >> 8);
    return flash;
}

TEST(TransceiverImage, has_the_two_records_and_the_end_record_of_the_documented_sizes)
{
    const Bytes img = imagegen::MakeTrxImage("DB17001", "RU17002");
    // 3120284 = 8 + 2491192 for record 1 at 0x10000, 8 + 629068 for record 2 at 0x400000, and 8
    // for the end record.
    ASSERT_EQ(img.size(), 3120284u);
    EXPECT_EQ(Be32(img, 0), 0x00010000u);
    EXPECT_EQ(Be32(img, 4), 2491192u);
    const std::size_t r2 = 8 + 2491192;
    EXPECT_EQ(Be32(img, r2), 0x00400000u);
    EXPECT_EQ(Be32(img, r2 + 4), 629068u);
    EXPECT_EQ(Be32(img, r2 + 8 + 629068), 0u);
    EXPECT_EQ(Be32(img, r2 + 8 + 629068 + 4), 0u);
}

TEST(TransceiverImage, info_pointers_name_the_version_release_and_build_texts)
{
    const Bytes img = imagegen::MakeTrxImage("DB17001", "RU17002");
    const auto text = [&](int i) {
        // Record 1 starts at image offset 8 and address 0x10000, so address A sits at offset 8 +
        // (A - 0x10000); this holds only for pointers into record 1.
        const std::uint32_t ptr = Be32(img, 8 + 0x1000 + 4 * i); // image address 0x11000 + 4i
        return std::string(reinterpret_cast<const char*>(img.data() + 8 + (ptr - 0x10000)));
    };
    EXPECT_EQ(text(0), "DB17001");
    EXPECT_EQ(text(1), "RU17002");
    EXPECT_FALSE(text(2).empty());
}

TEST(TransceiverImage, programmed_flash_with_info_block_is_valid_with_its_version_for_both_rows)
{
    const Bytes img = imagegen::MakeTrxImage("DB16999", "RU17001");
    // The info-block addresses of the two flash maps listed in TrxFlashMap.
    for (std::uint32_t infoAt : {0x00008000u, 0x007FA000u}) {
        const Bytes flash = FlashWithInfoBlock(img, infoAt);
        const auto st = imageformat::CheckTrxFlash(flash.data(), flash.size(), infoAt);
        EXPECT_TRUE(st.valid) << st.reason;
        EXPECT_EQ(st.version, "DB16999");
        EXPECT_EQ(st.release, "RU17001");
    }
}

TEST(TransceiverImage, damage_is_found_but_bytes_outside_the_records_do_not_matter)
{
    const Bytes img = imagegen::MakeTrxImage("DB17001", "RU17002");
    const Bytes good = FlashWithInfoBlock(img, 0x8000);
    struct Case {
        const char* name;
        std::uint32_t address;
        bool stillValid;
    } cases[] = {
        {"record 1 data", 0x00123456, false},
        {"record 2 last byte", 0x00400000 + 629068 - 1, false},
        {"image header", 0x00011010, false},
        {"info block text", 0x00008000 + 130, false},
        {"tail of the last sector of record 1", 0x00010000 + 2491192 + 5, true},
        {"unused sector", 0x00600000, true},
    };
    // Each case flips one bit in a copy of the good flash. The two that stay valid lie outside
    // every record: 5 bytes past the end of record 1 in the same sector, and a sector no record
    // uses.
    for (const Case& c : cases) {
        Bytes flash = good;
        flash[c.address] ^= 0x10;
        const auto st = imageformat::CheckTrxFlash(flash.data(), flash.size(), 0x8000);
        EXPECT_EQ(st.valid, c.stillValid) << c.name << ": " << st.reason;
    }
    // Blank flash has neither records nor an info block.
    Bytes erased(8u << 20, 0xFF);
    EXPECT_FALSE(imageformat::CheckTrxFlash(erased.data(), erased.size(), 0x8000).valid);
}

// Parses the HEX text the way the tool's reader is specified: ":" then pairs, length
// 2n + 11, bytes summing to zero, types 0 and 1 only.
struct HexFacts {
    // Byte count of each data record, in file order.
    std::vector<std::size_t> counts;
    // Highest byte address any data record wrote.
    std::uint32_t highest = 0;
    // Starts erased; data records write into it by address.
    Bytes flash = Bytes(0x8000, 0xFF);
    bool ok = true;
};

HexFacts ReadHex(const std::string& text)
{
    HexFacts f;
    std::istringstream in(text);
    std::string line;
    bool eof = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The comma operator sets the flag, then returns the result.
        if (line.empty() || line[0] != ':')
            return f.ok = false, f;
        const std::size_t n = std::stoul(line.substr(1, 2), nullptr, 16);
        // One ':' plus 2 length, 4 address, 2 type, 2n data and 2 checksum characters gives 2n +
        // 11.
        if (line.size() != 2 * n + 11)
            return f.ok = false, f;
        // Every byte pair after the colon, the checksum included, must sum to 0 mod 256.
        unsigned sum = 0;
        for (std::size_t i = 1; i < line.size(); i += 2)
            sum += static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16));
        if ((sum & 0xFF) != 0)
            return f.ok = false, f;
        const std::uint32_t addr = static_cast<std::uint32_t>(std::stoul(line.substr(3, 4), nullptr, 16));
        const unsigned type = static_cast<unsigned>(std::stoul(line.substr(7, 2), nullptr, 16));
        // Type 1 is the end-of-file record, and a file without one fails once reading ends. Any
        // other type but 0, such as an extended address record, fails, so all data must fit the
        // 16-bit address field.
        if (type == 1) {
            eof = true;
            break;
        }
        if (type != 0)
            return f.ok = false, f;
        f.counts.push_back(n);
        for (std::size_t i = 0; i < n; ++i) {
            f.flash[addr + i] = static_cast<std::uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
            f.highest = std::max<std::uint32_t>(f.highest, static_cast<std::uint32_t>(addr + i));
        }
    }
    f.ok = f.ok && eof;
    return f;
}

TEST(AtmegaImage, is_intel_hex_of_the_documented_size_ending_at_0x4bff)
{
    const std::string hex = imagegen::MakeAtmegaHex("9580", "RU17002");
    EXPECT_EQ(hex.size(), 39270u);
    const HexFacts f = ReadHex(hex);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.highest, 0x4BFFu);
    // (0x4BFF + 1) / 2 words are programmed: the whole image including its info record.
    EXPECT_EQ((f.highest + 1) / 2, 0x2600u);
}

TEST(AtmegaImage, flash_holding_it_is_valid_whatever_the_gap_holds)
{
    const HexFacts f = ReadHex(imagegen::MakeAtmegaHex("9581", "RU17003"));
    ASSERT_TRUE(f.ok);
    for (std::uint8_t gapFill : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x5A}}) {
        Bytes flash = f.flash;
        // Filling 0x2A82 up to 0x4000 with 0xFF, 0x00 or 0x5A keeps the flash valid and its
        // versions readable.
        std::fill(flash.begin() + 0x2A82, flash.begin() + 0x4000, gapFill);
        const auto st = imageformat::CheckAvrFlash(flash.data(), flash.size());
        EXPECT_TRUE(st.valid) << st.reason;
        EXPECT_EQ(st.version, "9581");
        EXPECT_EQ(st.release, "RU17003");
    }
    // Parsing yields every byte up to the highest address written, 0x4BFF, so 0x4C00 bytes.
    const auto parsed = imageformat::ParseIntelHex(imagegen::MakeAtmegaHex("9581", "RU17003"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size(), 0x4C00u);
}

TEST(AtmegaImage, a_changed_byte_or_an_erased_chip_is_not_valid)
{
    const HexFacts f = ReadHex(imagegen::MakeAtmegaHex("9580", "RU17002"));
    // Both edges of the gap (0x2A81 and 0x4000), the first and last byte, and two points from
    // 0x4B7F on; a one-bit flip at any of them invalidates the flash.
    for (std::uint32_t at : {0x0000u, 0x2A81u, 0x4000u, 0x4B7Fu, 0x4B80u + 30u, 0x4BFFu}) {
        Bytes flash = f.flash;
        flash[at] ^= 0x01;
        EXPECT_FALSE(imageformat::CheckAvrFlash(flash.data(), flash.size()).valid) << std::hex << at;
    }
    Bytes erased(0x8000, 0xFF);
    EXPECT_FALSE(imageformat::CheckAvrFlash(erased.data(), erased.size()).valid);
}

TEST(DfuFile, has_documented_size_magic_and_a_valid_dfu_suffix)
{
    struct Case {
        DfuKind kind;
        std::size_t size;
        const char* version;
    } cases[] = {{DfuKind::Application, 3725816, "9999_3"}, {DfuKind::Loader, 1335874, "FFFE"}};
    for (const Case& c : cases) {
        const Bytes f = imagegen::MakeDfuFile(c.kind, c.version, "RU17002");
        ASSERT_EQ(f.size(), c.size);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "TESSADFU");
        // The suffix is the last 16 bytes: bcdDevice, idProduct, idVendor, bcdDFU, the signature
        // "UFD", bLength 16 and dwCRC, multi-byte fields little endian.
        const std::uint8_t* s = f.data() + f.size() - 16;
        EXPECT_EQ(s[2] | (s[3] << 8), 0x54DF);
        EXPECT_EQ(s[4] | (s[5] << 8), 0x7A3C);
        EXPECT_EQ(s[6] | (s[7] << 8), 0x0100);
        EXPECT_EQ(std::string(s + 8, s + 11), "UFD");
        EXPECT_EQ(s[11], 16);
        // dwCRC must equal the uninverted register over every byte before it.
        const std::uint32_t dw = s[12] | (s[13] << 8) | (s[14] << 16) | (std::uint32_t{s[15]} << 24);
        EXPECT_EQ(dw, RefCrcRegister(f.data(), f.size() - 4));
        const auto st = imageformat::CheckDfuFile(f.data(), f.size());
        EXPECT_TRUE(st.valid) << st.reason;
        EXPECT_EQ(st.kind, c.kind);
        EXPECT_EQ(st.version, c.version);
        EXPECT_TRUE(st.hadSuffix);
    }
}

TEST(DfuFile, stripped_suffix_is_accepted_and_damage_is_not)
{
    const Bytes good = imagegen::MakeDfuFile(DfuKind::Loader, "FFFD", "RU1");
    // The file stays valid without its 16-byte suffix.
    Bytes stripped(good.begin(), good.end() - 16);
    EXPECT_TRUE(imageformat::CheckDfuFile(stripped.data(), stripped.size()).valid);

    struct Case {
        const char* name;
        std::size_t at;
    } cases[] = {{"magic", 0}, {"version", 12}, {"payload", 500000}, {"suffix crc", good.size() - 1},
                 {"suffix signature", good.size() - 7}};
    // Bytes 0 and 12 lie in the header, 500000 in the payload, size - 1 in the suffix CRC and size
    // - 7 in its signature; each one-bit flip must invalidate the file.
    for (const Case& c : cases) {
        Bytes f = good;
        f[c.at] ^= 0x04;
        EXPECT_FALSE(imageformat::CheckDfuFile(f.data(), f.size()).valid) << c.name;
    }
    // Cutting 100 bytes removes the suffix and 84 bytes of body, and fails even though a
    // suffixless file passes.
    Bytes cut(good.begin(), good.end() - 100);
    EXPECT_FALSE(imageformat::CheckDfuFile(cut.data(), cut.size()).valid);
}

TEST(ImageGen, same_arguments_give_the_same_bytes_and_versions_change_them)
{
    // Output depends only on the arguments, which the byte-for-byte comparison in ImageGenProgram
    // relies on.
    EXPECT_EQ(imagegen::MakeTrxImage("A", "R"), imagegen::MakeTrxImage("A", "R"));
    EXPECT_NE(imagegen::MakeTrxImage("A", "R"), imagegen::MakeTrxImage("B", "R"));
    EXPECT_EQ(imagegen::MakeAtmegaHex("1", "R"), imagegen::MakeAtmegaHex("1", "R"));
    EXPECT_NE(imagegen::MakeDfuFile(DfuKind::Application, "1", "R"), imagegen::MakeDfuFile(DfuKind::Application, "2", "R"));
}

TEST(ImageGen, overlong_version_texts_are_cut_and_keep_a_terminator)
{
    const std::string longText(60, 'x');
    const auto f = imagegen::MakeDfuFile(DfuKind::Application, longText, "R");
    const auto st = imageformat::CheckDfuFile(f.data(), f.size());
    ASSERT_TRUE(st.valid);
    // 60 characters come back as the first 31.
    EXPECT_EQ(st.version, std::string(31, 'x'));
}

class ImageGenProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs and the two tests apart; a leftover
        // directory of the same name is removed first.
        m_dir = std::filesystem::temp_directory_path() /
                ("imagegen-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    int Run(const std::string& args)
    {
        // TESSARY_IMAGEGEN names the generator program; its stdout and stderr go to files in the
        // test directory.
        const std::string cmd = std::string(TESSARY_IMAGEGEN) + " " + args + " >" + (m_dir / "stdout").string() +
                                " 2>" + (m_dir / "stderr").string();
        const int rc = std::system(cmd.c_str());
        // On POSIX std::system returns a wait status: a normal exit gives its code, and anything
        // else, such as death by a signal, gives -1.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::filesystem::path m_dir;
};

TEST_F(ImageGenProgram, writes_the_four_files_matching_the_library)
{
    // The --combined text RU17002 reaches every file as the release argument, as the library calls
    // below show.
    ASSERT_EQ(Run("--out " + m_dir.string() +
                  " --combined RU17002 --app 9999_3 --loader FFFE --atmega 9580 --trx DB17001"),
              0);
    const auto read = [&](const char* name) {
        std::ifstream in(m_dir / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read("transceiver.bin"), imagegen::MakeTrxImage("DB17001", "RU17002"));
    const Bytes hex = read("atmega.hex");
    EXPECT_EQ(std::string(hex.begin(), hex.end()), imagegen::MakeAtmegaHex("9580", "RU17002"));
    EXPECT_EQ(read("loader.dfu"), imagegen::MakeDfuFile(DfuKind::Loader, "FFFE", "RU17002"));
    EXPECT_EQ(read("application.dfu"), imagegen::MakeDfuFile(DfuKind::Application, "9999_3", "RU17002"));
}

TEST_F(ImageGenProgram, help_succeeds_and_a_missing_version_fails)
{
    EXPECT_EQ(Run("--help"), 0);
    // Without the other versions the program exits with 2 and writes no transceiver file.
    EXPECT_EQ(Run("--out " + m_dir.string() + " --app 1"), 2);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "transceiver.bin"));
}

} // namespace
