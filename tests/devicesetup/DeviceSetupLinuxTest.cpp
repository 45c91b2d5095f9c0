/*
 * Tests the Linux device-setup backend against a fake sysfs tree: listing present devices by
 * class, switching a USB device off and on through its authorized attribute, and the NotFound,
 * Failed and UnknownClass results. The fixture builds a handset with a CDC ACM tty, a serial
 * adapter with a ttyUSB port and an on-board ttyS0. FakeSysfs itself adds the root hub. The
 * backend is made on that root only after the tree is complete. Instance ids take the form
 * USB\VID_xxxx&PID_xxxx\serial with upper-case hex, and both listing and switching are checked
 * against that form.
 */
#include "platform/DeviceSetup.h"

#include "discovery/UsbDeviceScan.h"
#include "tests/devicesetup/FakeSysfs.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::DeviceChange;
using platform::ListResult;
using platform::PresentDevice;
using testing_support::FakeSysfs;

namespace platform {
// Lets gtest print PresentDevice values when a vector comparison fails, instead of showing raw
// bytes.
void PrintTo(const PresentDevice& d, std::ostream* os) { *os << "{" << d.instanceId << ", " << d.portName << "}"; }
} // namespace platform

namespace {

class LinuxDeviceSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The serial number becomes the last part of the instance id. The device folder is kept so
        // tests can read its authorized attribute.
        m_handset = m_sysfs.AddUsbDevice("1-2", "7a3c", "5054", "TS4862000001");
        m_sysfs.AddAcm(m_handset, 0, "ttyACM3");
        // Empty serial: FakeSysfs writes no serial attribute, so the instance id falls back to the
        // bus position "1-3".
        const auto adapter = m_sysfs.AddUsbDevice("1-3", "0403", "6001", "");
        m_sysfs.AddUsbSerial(adapter, 0, "ttyUSB0");
        m_sysfs.AddPlatformTty("ttyS0");
        m_setup = platform::MakeLinuxDeviceSetup(m_sysfs.Root());
    }

    FakeSysfs m_sysfs;
    std::filesystem::path m_handset;
    std::unique_ptr<platform::DeviceSetup> m_setup;
};

TEST_F(LinuxDeviceSetupTest, serial_functions_of_usb_devices_get_instance_ids_and_com_numbers)
{
    std::vector<PresentDevice> ports;
    ASSERT_EQ(m_setup->ListPresent("Ports", ports), ListResult::Ok);
    // ttyACM3 is COM 4; ttyUSB0 is COM 33; the on-board ttyS0 is left out. Without a serial
    // number the device's place on the bus stands in.
    EXPECT_EQ(ports, (std::vector<PresentDevice>{{"USB\\VID_7A3C&PID_5054\\TS4862000001", "COM4"},
                                                 {"USB\\VID_0403&PID_6001\\1-3", "COM33"}}));
}

TEST_F(LinuxDeviceSetupTest, usb_class_lists_devices_not_interfaces)
{
    std::vector<PresentDevice> usb;
    ASSERT_EQ(m_setup->ListPresent("USB", usb), ListResult::Ok);
    // The root hub comes first, with its PCI address as the serial. Interface entries such as
    // "1-2:1.0", also linked under bus/usb/devices, must not appear, and the order is compared
    // exactly.
    EXPECT_EQ(usb, (std::vector<PresentDevice>{{"USB\\VID_1D6B&PID_0002\\0000:00:14.0", ""},
                                               {"USB\\VID_7A3C&PID_5054\\TS4862000001", ""},
                                               {"USB\\VID_0403&PID_6001\\1-3", ""}}));
}

TEST_F(LinuxDeviceSetupTest, scan_finds_the_handset_port_through_the_sysfs_backend)
{
    // ScanUsbDevices uses the globally installed backend rather than m_setup. It is reset to
    // nullptr before any ASSERT can return early, so a failure cannot leave this instance in place
    // for later tests.
    platform::SetDeviceSetupForTesting(platform::MakeLinuxDeviceSetup(m_sysfs.Root()));
    std::vector<DeviceEntry> entries;
    int vid = 0, pid = 0;
    EXPECT_EQ(ScanUsbDevices(&entries, "Ports", &vid, &pid), 1);
    platform::SetDeviceSetupForTesting(nullptr);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].szPortName, "COM4");
    EXPECT_EQ(PortNumberOf(entries[0]), 4);
    EXPECT_EQ(vid, 1);
    EXPECT_EQ(pid, 0);
}

TEST_F(LinuxDeviceSetupTest, disable_and_enable_switch_the_usb_device_authorization)
{
    const std::string id = "USB\\VID_7A3C&PID_5054\\TS4862000001";
    // Disable writes "0" to the device's authorized attribute and Enable writes "1" back;
    // FakeSysfs::Read drops the trailing newline.
    EXPECT_EQ(m_setup->Disable(id), DeviceChange::Done);
    EXPECT_EQ(FakeSysfs::Read(m_handset / "authorized"), "0");
    EXPECT_EQ(m_setup->Enable(id), DeviceChange::Done);
    EXPECT_EQ(FakeSysfs::Read(m_handset / "authorized"), "1");
}

TEST_F(LinuxDeviceSetupTest, unknown_device_is_not_found)
{
    // An id whose serial matches no device and an id outside USB are both NotFound, not Failed.
    EXPECT_EQ(m_setup->Disable("USB\\VID_7A3C&PID_5054\\OTHER"), DeviceChange::NotFound);
    EXPECT_EQ(m_setup->Enable("ACPI\\PNP0501\\1"), DeviceChange::NotFound);
}

TEST_F(LinuxDeviceSetupTest, refused_write_is_reported_as_a_failure)
{
    // An attribute that cannot be written (here a directory, which even root cannot write
    // as a file) stands for a user without the permission.
    std::filesystem::remove(m_handset / "authorized");
    std::filesystem::create_directory(m_handset / "authorized");
    // A write that is refused gives Failed, which is kept apart from NotFound.
    EXPECT_EQ(m_setup->Disable("USB\\VID_7A3C&PID_5054\\TS4862000001"), DeviceChange::Failed);
}

TEST_F(LinuxDeviceSetupTest, several_serial_functions_of_one_device_are_told_apart_by_interface)
{
    // A second device with interfaces 0 and 2. The instance ids add MI_ and the two-digit
    // interface number, and ttyACM0 and ttyACM1 become COM1 and COM2, the same tty-to-COM
    // numbering as ttyACM3 and COM4.
    const auto composite = m_sysfs.AddUsbDevice("1-4", "7a3c", "5054", "DUAL");
    m_sysfs.AddAcm(composite, 0, "ttyACM0");
    m_sysfs.AddAcm(composite, 2, "ttyACM1");
    std::vector<PresentDevice> ports;
    ASSERT_EQ(m_setup->ListPresent("Ports", ports), ListResult::Ok);
    EXPECT_NE(std::find(ports.begin(), ports.end(), PresentDevice{"USB\\VID_7A3C&PID_5054&MI_00\\DUAL", "COM1"}),
              ports.end());
    EXPECT_NE(std::find(ports.begin(), ports.end(), PresentDevice{"USB\\VID_7A3C&PID_5054&MI_02\\DUAL", "COM2"}),
              ports.end());
    // Switching one function switches its device.
    EXPECT_EQ(m_setup->Disable("USB\\VID_7A3C&PID_5054&MI_02\\DUAL"), DeviceChange::Done);
    EXPECT_EQ(FakeSysfs::Read(composite / "authorized"), "0");
}

TEST(LinuxDeviceSetup, missing_sysfs_fails_and_unknown_classes_are_unknown)
{
    // With no sysfs tree, listing Ports fails. An unsupported class is still reported as
    // UnknownClass, so the class is rejected without reading the tree.
    auto setup = platform::MakeLinuxDeviceSetup("/nonexistent-sysfs-root");
    std::vector<PresentDevice> devices;
    EXPECT_EQ(setup->ListPresent("Ports", devices), ListResult::Failed);
    EXPECT_EQ(setup->ListPresent("HIDClass", devices), ListResult::UnknownClass);
}

} // namespace
