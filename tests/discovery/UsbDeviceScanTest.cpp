/*
 * Drives ScanUsbDevices through a fake device-setup layer that serves devices per class name. It
 * checks the entries returned, the vendor and product mismatch counts written through its two int
 * pointers, and the run-log lines left behind. Each table case fills one class and scans it.
 * Separate tests cover a null entry list, the fields of a found port, platform list failures and
 * an instance ID too long for its field.
 */
#include "discovery/UsbDeviceScan.h"

#include "tests/discovery/FakeDeviceSetup.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::ScopedFakeDeviceSetup;
using testing_support::ScopedRunLog;

namespace {

const char kHandsetPort[] = "USB\\VID_7A3C&PID_5054\\A1B2";
const char kHandsetDfu[] = "USB\\VID_7A3C&PID_54DF\\A1B2";

// One table row holds the class to fill and its devices as instance ID and port name, then the
// expected entry count and final vendor and product counters.
struct ScanCase {
    const char* name;
    const char* className;
    std::vector<platform::PresentDevice> devices;
    int entries;
    int wrongVid;
    int wrongPid;
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, counts_and_lists_by_instance_id)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    const ScanCase& c = GetParam();
    fake->classes[c.className] = c.devices;
    std::vector<DeviceEntry> entries;
    // Both counters start at -1, so a case expecting 0 proves the scan writes them rather than
    // leaving them alone.
    int vid = -1, pid = -1;
    EXPECT_EQ(ScanUsbDevices(&entries, c.className, &vid, &pid), c.entries);
    EXPECT_EQ(static_cast<int>(entries.size()), c.entries);
    EXPECT_EQ(vid, c.wrongVid);
    EXPECT_EQ(pid, c.wrongPid);
    EXPECT_TRUE(log.Contains("USB scan"));
    EXPECT_TRUE(log.Contains("USB scan complete"));
}

// In Ports only the handset's serial product matches, and in USB only its DFU product. A foreign
// or lower-case vendor ID raises the vendor count. The handset vendor with another product raises
// the product count in Ports and USB, while in HIDClass only foreign vendors are counted. A Ports
// device with an empty port name is skipped and not counted.
const ScanCase kScanCases[] = {
    {"one_handset_port_among_others", "Ports",
     {{"ACPI\\PNP0501\\1", "COM1"}, {kHandsetPort, "COM7"}, {"USB\\VID_0403&PID_6001\\X", "COM33"}}, 1, 2, 0},
    {"two_handset_ports", "Ports", {{kHandsetPort, "COM7"}, {"USB\\VID_7A3C&PID_5054\\C3D4", "COM8"}}, 2, 0, 0},
    {"handset_vendor_other_product_port", "Ports", {{"USB\\VID_7A3C&PID_1234\\Z", "COM9"}}, 0, 0, 1},
    {"serial_function_without_port_name_skipped", "Ports", {{kHandsetPort, ""}}, 0, 0, 0},
    {"dfu_handset_on_usb", "USB", {{"USB\\VID_1D6B&PID_0002\\usb1", ""}, {kHandsetDfu, ""}}, 1, 1, 0},
    {"handset_in_phone_mode_on_usb_is_wrong_product", "USB", {{"USB\\VID_7A3C&PID_5054\\A1B2", ""}}, 0, 0, 1},
    {"lower_case_ids_do_not_match", "USB", {{"USB\\VID_7a3c&PID_54df\\A1B2", ""}}, 0, 1, 0},
    {"other_class_counts_only_foreign_vendors", "HIDClass",
     {{"HID\\VID_046D&PID_C077\\1", ""}, {kHandsetDfu, ""}}, 0, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Scan, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UsbDeviceScan, null_entry_pointer_returns_zero_without_touching_counters)
{
    ScopedFakeDeviceSetup fake;
    fake->classes["Ports"] = {{kHandsetPort, "COM7"}};
    // Values other than 0 show that with no entry list the scan returns before writing either
    // counter.
    int vid = 42, pid = 43;
    EXPECT_EQ(ScanUsbDevices(nullptr, "Ports", &vid, &pid), 0);
    EXPECT_EQ(vid, 42);
    EXPECT_EQ(pid, 43);
}

TEST(UsbDeviceScan, found_port_carries_name_number_and_instance_id)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    fake->classes["Ports"] = {{kHandsetPort, "COM17"}};
    std::vector<DeviceEntry> entries;
    ASSERT_EQ(ScanUsbDevices(&entries, "Ports", nullptr, nullptr), 1);
    EXPECT_STREQ(entries[0].szPortName, "COM17");
    EXPECT_STREQ(entries[0].szInstanceId, kHandsetPort);
    // PortNumberOf takes the number from the port name: COM17 gives 17.
    EXPECT_EQ(PortNumberOf(entries[0]), 17);
    EXPECT_TRUE(log.Contains(std::string("Inst ID: ") + kHandsetPort));
    EXPECT_TRUE(log.Contains("Found COM17"));
}

TEST(UsbDeviceScan, platform_failures_end_the_scan_with_their_log_line)
{
    struct Case {
        platform::ListResult result;
        const char* line;
    };
    for (const Case& c : {Case{platform::ListResult::UnknownClass, "0 size"},
                          Case{platform::ListResult::Failed, "invalid dev handle"}}) {
        ScopedRunLog log;
        ScopedFakeDeviceSetup fake;
        fake->classes["Ports"] = {{kHandsetPort, "COM7"}};
        fake->listResult = c.result;
        // Pre-sized to three, so the empty check proves a failed scan clears the list and did not
        // merely add nothing.
        std::vector<DeviceEntry> entries(3);
        EXPECT_EQ(ScanUsbDevices(&entries, "Ports", nullptr, nullptr), 0);
        EXPECT_TRUE(entries.empty());
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        EXPECT_FALSE(log.Contains("USB scan complete"));
    }
}

TEST(UsbDeviceScan, instance_id_longer_than_its_field_is_skipped_as_unreadable)
{
    ScopedRunLog log;
    ScopedFakeDeviceSetup fake;
    // The 300-character serial makes the ID too long for the entry's ID field; the scan logs
    // "setup fail" for it and still finds the next device.
    const std::string longId = std::string("USB\\VID_7A3C&PID_5054\\") + std::string(300, 'S');
    fake->classes["Ports"] = {{longId, "COM7"}, {kHandsetPort, "COM8"}};
    std::vector<DeviceEntry> entries;
    int vid = 0, pid = 0;
    ASSERT_EQ(ScanUsbDevices(&entries, "Ports", &vid, &pid), 1);
    EXPECT_STREQ(entries[0].szPortName, "COM8");
    EXPECT_TRUE(log.Contains("setup fail"));
}

} // namespace
