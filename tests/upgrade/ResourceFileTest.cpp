/*
 * Tests CResourceFile, which copies a named program resource into a file under the run log's
 * folder and removes that file when the object is destroyed, unless m_bKeepFile is set. GetFile
 * returns 1 and sets m_strPath on success. On a missing or empty resource, a folder that cannot be
 * made or a target that cannot be written, it returns 0 and leaves m_strPath as it was.
 * TestResource registers bytes under the TESTFILE type for one test. The EmbeddedFirmware tests
 * check the firmware, bitmap and icon built into the program, pinning exact sizes and versions
 * only in placeholder-firmware builds.
 */
#include "platform/Resources.h"
#include "tests/runlog/RunLogFixture.h"
#include "upgrade/ResourceFile.h"
#include "upgrade/TrxImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

using testing_support::ScopedRunLog;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, since the
// stream fails and the iterators meet at once.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A resource registered for one test.
struct TestResource {
    std::vector<std::uint8_t> bytes;
    const char* name;
    TestResource(const char* resourceName, std::vector<std::uint8_t> data) : bytes(std::move(data)), name(resourceName)
    {
        // Registered under the fixed type TESTFILE, so lookups must pass L"TESTFILE" as the type.
        platform::RegisterResource("TESTFILE", name, bytes);
    }
    // Unregistered on destruction so a later test cannot find this name.
    ~TestResource() { platform::UnregisterResource("TESTFILE", name); }
};

// Byte i is seed + 7*i modulo 256, e.g. seed 1 gives 1, 8, 15, and so on, so different sizes and
// seeds give distinguishable content.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Reads four bytes most significant first: 00 01 00 00 gives 0x00010000.
std::uint32_t BigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

TEST(ResourceFile, writes_the_resource_and_deletes_the_file_with_the_object)
{
    ScopedRunLog log(false);
    TestResource resource("BIG", Pattern(200000, 1));
    std::filesystem::path written;
    {
        CResourceFile file;
        // The file name is placed in the log folder; name and type are wide strings matched
        // against the registration.
        ASSERT_EQ(file.GetFile("_test.bin", L"BIG", L"TESTFILE"), 1);
        written = file.m_strPath;
        EXPECT_EQ(written, log.LogFolder() / "_test.bin");
        const std::string content = ReadAll(written);
        EXPECT_EQ(content, std::string(resource.bytes.begin(), resource.bytes.end()));
    }
    // The object is gone here, so its destructor has removed the file it wrote.
    EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(ResourceFile, kept_file_stays_after_the_object)
{
    ScopedRunLog log(false);
    TestResource resource("BIG", Pattern(10, 3));
    std::filesystem::path written;
    {
        CResourceFile file;
        ASSERT_EQ(file.GetFile("_kept.bin", L"BIG", L"TESTFILE"), 1);
        // Setting the flag any time before destruction is enough for the file to survive.
        file.m_bKeepFile = 1;
        written = file.m_strPath;
    }
    EXPECT_TRUE(std::filesystem::exists(written));
}

TEST(ResourceFile, missing_resource_gives_false_and_no_file)
{
    ScopedRunLog log(false);
    TestResource empty("EMPTY", {});
    const struct {
        const wchar_t* name;
        const wchar_t* type;
    } cases[] = {{L"NOSUCH", L"TESTFILE"}, {L"BIG", L"NOTYPE"}, {L"EMPTY", L"TESTFILE"}, {L"dfufilezarnp", L"DFUFILE"}};
    for (const auto& c : cases) {
        CResourceFile file;
        // A non-empty path shows that failure leaves m_strPath untouched rather than clearing it.
        file.m_strPath = L"unchanged";
        EXPECT_EQ(file.GetFile("_missing.bin", c.name, c.type), 0);
        EXPECT_EQ(file.m_strPath, L"unchanged");
        // Cleared before the object is destroyed, so its destructor sees no path.
        file.m_strPath.clear();
        // No file may be created before the resource is known to exist.
        EXPECT_FALSE(std::filesystem::exists(log.LogFolder() / "_missing.bin"));
    }
}

TEST(ResourceFile, missing_parent_of_the_folder_gives_false)
{
    ScopedRunLog log(false);
    TestResource resource("BIG", Pattern(10, 3));
    // A dangling link: creating "Tessary" below it fails because a part of the path is missing.
    std::filesystem::create_directory_symlink(log.Dir() / "gone" / "deeper", log.Dir() / "data");
    ::setenv("XDG_DATA_HOME", (log.Dir() / "data").c_str(), 1);
    // GetFile must report the failed folder creation as 0 and set no path.
    CResourceFile file;
    EXPECT_EQ(file.GetFile("_test.bin", L"BIG", L"TESTFILE"), 0);
    EXPECT_TRUE(file.m_strPath.empty());
}

TEST(ResourceFile, existing_folder_is_reused_and_a_second_extraction_replaces_the_content)
{
    ScopedRunLog log(false);
    TestResource big("BIG", Pattern(50000, 1));
    TestResource small("SMALL", Pattern(17, 9));
    // The folder is made in advance with an unrelated file in it, so the test checks reuse rather
    // than creation.
    std::filesystem::create_directories(log.LogFolder());
    std::ofstream(log.LogFolder() / "other.txt") << "left alone";
    CResourceFile first;
    ASSERT_EQ(first.GetFile("_same.bin", L"BIG", L"TESTFILE"), 1);
    CResourceFile second;
    ASSERT_EQ(second.GetFile("_same.bin", L"SMALL", L"TESTFILE"), 1);
    // Both objects name the same file, and the smaller second resource fully replaces the first:
    // the file is truncated, not overwritten in place.
    EXPECT_EQ(first.m_strPath, second.m_strPath);
    EXPECT_EQ(ReadAll(second.m_strPath), std::string(small.bytes.begin(), small.bytes.end()));
    EXPECT_EQ(ReadAll(log.LogFolder() / "other.txt"), "left alone");
}

TEST(ResourceFile, object_whose_extraction_failed_deletes_nothing)
{
    ScopedRunLog log(false);
    std::filesystem::create_directories(log.LogFolder());
    const auto existing = log.LogFolder() / "_test.bin";
    std::ofstream(existing) << "from before";
    {
        // Extraction fails, so the destructor must not delete the same-named file that was already
        // there.
        CResourceFile file;
        EXPECT_EQ(file.GetFile("_test.bin", L"NOSUCH", L"TESTFILE"), 0);
    }
    EXPECT_EQ(ReadAll(existing), "from before");
}

TEST(ResourceFile, unwritable_target_gives_false)
{
    ScopedRunLog log(false);
    TestResource resource("BIG", Pattern(10, 3));
    // A directory occupies the target name, so opening it as a file fails.
    std::filesystem::create_directories(log.LogFolder() / "_dir.bin");
    CResourceFile file;
    EXPECT_EQ(file.GetFile("_dir.bin", L"BIG", L"TESTFILE"), 0);
    EXPECT_TRUE(file.m_strPath.empty());
}

TEST(EmbeddedFirmware, the_three_file_images_are_program_resources)
{
    ScopedRunLog log(false);
    const struct {
        const char* file;
        const wchar_t* name;
        const wchar_t* type;
        std::size_t placeholderSize;
        const char* start;
    } images[] = {
        {"_application.dfu", L"DFUFILEZARNP", L"DFUFILE", 3725816, "TESSADFU"},
        {"_loader.dfu", L"DFUFILELOADER", L"DFUFILE", 1335874, "TESSADFU"},
        {"_temp.hex", L"HEXFILEZARNP", L"HEXFILE", 39270, ":"},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.file);
        CResourceFile file;
        // All three images must exist in every build; only the placeholder build pins their sizes
        // and start texts.
        ASSERT_EQ(file.GetFile(image.file, image.name, image.type), 1);
        const std::string content = ReadAll(file.m_strPath);
        EXPECT_FALSE(content.empty());
#ifdef TESSARY_PLACEHOLDER_FIRMWARE
        EXPECT_EQ(content.size(), image.placeholderSize);
        // rfind with position 0 can match only at the start, so this checks that the content
        // begins with image.start.
        EXPECT_EQ(content.rfind(image.start, 0), 0u);
#endif
    }
#ifdef TESSARY_PLACEHOLDER_FIRMWARE
    // The DFU placeholders carry this build's versions in their headers.
    for (const auto& [file, name, version] : {std::tuple{"_application.dfu", L"DFUFILEZARNP", "9999_3"},
                                              std::tuple{"_loader.dfu", L"DFUFILELOADER", "FFFE"}}) {
        CResourceFile dfu;
        ASSERT_EQ(dfu.GetFile(file, name, L"DFUFILE"), 1);
        const std::string content = ReadAll(dfu.m_strPath);
        ASSERT_GT(content.size(), 44u);
        // The version is read as a terminated text starting at byte 12 of the header.
        EXPECT_STREQ(content.c_str() + 12, version);
    }
#endif
}

TEST(EmbeddedFirmware, transceiver_image_is_read_in_place_up_to_its_end_record)
{
    const std::uint8_t* p = g_abTrxImage;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
    std::uint32_t previousEnd = 0;
    // The guard bounds the walk to 64 records, so an image with no end record cannot loop forever.
    for (int guard = 0; guard < 64; ++guard) {
        const std::uint32_t address = BigEndian(p);
        const std::uint32_t length = BigEndian(p + 4);
        // A record with address 0 and length 0 ends the image.
        if (address == 0 && length == 0)
            break;
        ASSERT_GE(address, previousEnd) << "records are in ascending order";
        records.emplace_back(address, length);
        previousEnd = address + length;
        // Skips the 8-byte address and length header and then the record's data to reach the next
        // header.
        p += 8 + length;
    }
    ASSERT_FALSE(records.empty());
#ifdef TESSARY_PLACEHOLDER_FIRMWARE
    EXPECT_EQ(records, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x00010000, 2491192}, {0x00400000, 629068}}));
    // The offset past the 8-byte end record is the full image size: 8 + 2491192 + 8 + 629068 + 8 =
    // 3120284.
    EXPECT_EQ(static_cast<std::size_t>(p + 8 - g_abTrxImage), 3120284u);
    // The version pointer at image address 0x11000 names this build's transceiver version.
    const std::uint8_t* data = g_abTrxImage + 8;
    // Record 1's data starts at image byte 8 and at address 0x10000, so address A is at data + (A
    // - 0x10000); for 0x11000 that is 0x1000 bytes in.
    const std::uint32_t versionAddress = BigEndian(data + (0x11000 - 0x10000));
    EXPECT_STREQ(reinterpret_cast<const char*>(data + (versionAddress - 0x10000)), "DB17001");
#endif
}

TEST(EmbeddedFirmware, background_bitmap_and_icon_are_program_resources)
{
    // Bitmap resource 137 is read as a 40-byte info header, whose first three fields are header
    // size, width and height, followed by pixels.
    const auto bitmap = platform::FindResource("BITMAP", 137);
    ASSERT_GE(bitmap.size(), 40u);
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::memcpy(&headerSize, bitmap.data(), 4);
    std::memcpy(&width, bitmap.data() + 4, 4);
    std::memcpy(&height, bitmap.data() + 8, 4);
    EXPECT_EQ(headerSize, 40u);
    // Three bytes per pixel and no row padding: a 10 by 4 image would be 40 + 120 = 160 bytes.
    EXPECT_EQ(bitmap.size(), 40u + static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));

    const auto icon = platform::FindResource("ICON", 128);
    // 22 bytes covers the 6-byte icon directory header and one 16-byte entry.
    ASSERT_GE(icon.size(), 22u);
    EXPECT_EQ(icon[0], 0);
    EXPECT_EQ(icon[2], 1); // an icon, not a cursor
    EXPECT_EQ(icon[4], 1); // one image
}
