// Listing DFU-capable USB functions, and control transfers to one, through the simulator.
#include "dfuengine/DFUEngine.h"
#include "dfuengine/DfuTransport.h"

#include "tests/discovery/InProcessSim.h"

#include <gtest/gtest.h>

using testing_support::InProcessSim;

namespace {

std::vector<std::wstring> Names(const CStringListX& list)
{
    std::vector<std::wstring> names;
    for (CStringListX::Position pos = list.GetHeadPosition(); pos != CStringListX::kNoPosition;)
        names.push_back(list.GetNext(pos));
    return names;
}

struct ListCase {
    const char* scenario;
    int count;
};

class DfuListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(DfuListTable, engine_counts_and_names_dfu_capable_functions)
{
    InProcessSim sim(GetParam().scenario);
    DFUEngine::InitDLL();
    CStringListX names;
    names.AddTail(CStringX(L"left over"));
    EXPECT_EQ(DFUEngine::GetUSBDeviceNames(names), GetParam().count);
    const auto listed = Names(names);
    EXPECT_EQ(static_cast<int>(listed.size()), GetParam().count);
    for (const auto& name : listed)
        EXPECT_FALSE(name.empty());
}

const ListCase kLists[] = {
    {"dfu", 1},            // the handset in DFU mode
    {"foreign-dfu", 1},    // another vendor's DFU device; the handset is in phone mode
    {"phone-outdated", 0}, // nothing in DFU mode
    {"none", 0},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, DfuListTable, ::testing::ValuesIn(kLists), [](const auto& p) {
    std::string name = p.param.scenario;
    for (char& ch : name)
        if (ch == '-')
            ch = '_';
    return name;
});

TEST(DfuTransport, listing_carries_vendor_and_product)
{
    InProcessSim sim("dfu");
    std::vector<dfu::DeviceInfo> devices;
    ASSERT_TRUE(dfu::GetDfuTransport().List(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].vendorId, 0x7A3C);
    EXPECT_EQ(devices[0].productId, 0x54DF);
}

TEST(DfuTransport, control_transfer_reads_the_device_descriptor)
{
    InProcessSim sim("dfu");
    std::vector<dfu::DeviceInfo> devices;
    ASSERT_TRUE(dfu::GetDfuTransport().List(devices));
    ASSERT_FALSE(devices.empty());
    auto device = dfu::GetDfuTransport().Open(devices[0].name);
    ASSERT_NE(device, nullptr);
    // Standard GET_DESCRIPTOR (device): 18 bytes, vendor and product at 8 and 10.
    std::uint8_t descriptor[64] = {};
    dfu::ControlSetup setup{0x80, 0x06, 0x0100, 0, 18};
    ASSERT_EQ(device->Control(setup, descriptor, 1000), 18);
    EXPECT_EQ(descriptor[0], 18);
    EXPECT_EQ(descriptor[1], 1);
    EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), 0x7A3C);
    EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), 0x54DF);
    // Asking for fewer bytes never gives more.
    std::uint8_t small[4] = {};
    setup.wLength = 4;
    EXPECT_EQ(device->Control(setup, small, 1000), 4);
    EXPECT_EQ(small[0], 18);
}

TEST(DfuTransport, unknown_name_opens_nothing)
{
    InProcessSim sim("dfu");
    EXPECT_EQ(dfu::GetDfuTransport().Open("no-such-function"), nullptr);
}

TEST(DfuTransport, no_simulator_lists_nothing)
{
    auto transport = dfu::MakeSimDfuTransport("/nonexistent-sim-dir");
    std::vector<dfu::DeviceInfo> devices;
    EXPECT_FALSE(transport->List(devices));
    EXPECT_TRUE(devices.empty());
}

TEST(CStringListX, walks_in_order_and_stops_at_the_end)
{
    CStringListX list;
    EXPECT_EQ(list.GetHeadPosition(), CStringListX::kNoPosition);
    list.AddTail(CStringX(L"a"));
    list.AddTail(CStringX(L"b"));
    CStringListX::Position pos = list.GetHeadPosition();
    EXPECT_EQ(static_cast<const std::wstring&>(list.GetNext(pos)), L"a");
    EXPECT_EQ(static_cast<const std::wstring&>(list.GetNext(pos)), L"b");
    EXPECT_EQ(pos, CStringListX::kNoPosition);
    EXPECT_EQ(static_cast<const std::wstring&>(list.GetNext(pos)), L""); // past the end: empty
}

TEST(LibusbTransport, listing_on_this_machine_does_not_fail_for_lack_of_devices)
{
    // Wherever libusb can start, listing works and every entry is a DFU function with a name;
    // where it cannot (no USB at all), listing reports that instead of inventing devices.
    auto transport = dfu::MakeLibusbDfuTransport();
    std::vector<dfu::DeviceInfo> devices;
    if (transport->List(devices)) {
        for (const auto& d : devices)
            EXPECT_EQ(d.name.rfind("usb-", 0), 0u);
    } else {
        EXPECT_TRUE(devices.empty());
    }
}

} // namespace
