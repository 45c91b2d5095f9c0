// The device-setup service through a simulator's control socket.
#include "platform/DeviceSetup.h"

#include "platform/Clock.h"
#include "tests/discovery/InProcessSim.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using platform::DeviceChange;
using platform::DeviceEvent;
using platform::DeviceEventKind;
using platform::ListResult;
using platform::PresentDevice;
using testing_support::InProcessSim;

namespace {

// The instance id the simulator gives the handset's serial function, in the same form the Linux
// backend uses.
const char kHandsetPortId[] = "USB\\VID_7A3C&PID_5054\\TS4862000001";

// Returns "?" when listing fails, "" when no port's id contains the handset's vendor id, and
// otherwise the port name, so tests can tell a failed listing from a missing port.
std::string HandsetPort(platform::DeviceSetup& setup)
{
    std::vector<PresentDevice> ports;
    if (setup.ListPresent("Ports", ports) != ListResult::Ok)
        return "?";
    for (const auto& p : ports)
        if (p.instanceId.find("7A3C") != std::string::npos)
            return p.portName;
    return "";
}

TEST(SimDeviceSetup, lists_the_simulated_pcs_devices)
{
    // The simulator runs the phone-outdated scenario. The setup service reaches it only through
    // the simulator's directory.
    InProcessSim sim("phone-outdated");
    auto setup = platform::MakeSimDeviceSetup(sim.Dir());
    std::vector<PresentDevice> ports;
    ASSERT_EQ(setup->ListPresent("Ports", ports), ListResult::Ok);
    ASSERT_EQ(ports.size(), 2u); // the on-board port and the handset
    EXPECT_EQ(HandsetPort(*setup), "COM4");
    std::vector<PresentDevice> usb;
    ASSERT_EQ(setup->ListPresent("USB", usb), ListResult::Ok);
    EXPECT_FALSE(usb.empty());
    // Entries of the USB class carry no port name.
    for (const auto& d : usb)
        EXPECT_TRUE(d.portName.empty());
    // The listing result is checked before the vector, so leftover USB entries in it do not matter
    // here.
    EXPECT_EQ(setup->ListPresent("HIDClass", usb), ListResult::UnknownClass);
}

TEST(SimDeviceSetup, disable_takes_the_port_away_and_enable_brings_it_back)
{
    InProcessSim sim("phone-outdated");
    auto setup = platform::MakeSimDeviceSetup(sim.Dir());
    EXPECT_EQ(setup->Disable(kHandsetPortId), DeviceChange::Done);
    // After Disable the handset's port is gone from the Ports list, but the listing itself still
    // succeeds.
    EXPECT_EQ(HandsetPort(*setup), "");
    EXPECT_EQ(setup->Enable(kHandsetPortId), DeviceChange::Done);
    EXPECT_EQ(HandsetPort(*setup), "COM4");
    EXPECT_EQ(setup->Disable("USB\\VID_7A3C&PID_5054\\NOBODY"), DeviceChange::NotFound);
    // An id with a newline and a further command after it is treated as one unknown id, so the
    // text after the newline is not acted on as a second request.
    EXPECT_EQ(setup->Disable(std::string(kHandsetPortId) + "\nLIST Ports"), DeviceChange::NotFound);
}

TEST(SimDeviceSetup, change_that_needs_a_restart_says_so)
{
    // The option makes the simulator answer a device change with NeedsRestart instead of Done.
    InProcessSim sim("phone-outdated", {{"change-needs-restart", "1"}});
    auto setup = platform::MakeSimDeviceSetup(sim.Dir());
    EXPECT_EQ(setup->Disable(kHandsetPortId), DeviceChange::NeedsRestart);
}

TEST(SimDeviceSetup, no_simulator_there_fails)
{
    // With no simulator, every call fails. Watch gives nullptr instead of a watcher.
    auto setup = platform::MakeSimDeviceSetup("/nonexistent-sim-dir");
    std::vector<PresentDevice> ports;
    EXPECT_EQ(setup->ListPresent("Ports", ports), ListResult::Failed);
    EXPECT_EQ(setup->Disable(kHandsetPortId), DeviceChange::Failed);
    EXPECT_EQ(setup->Watch([](const DeviceEvent&) {}), nullptr);
}

TEST(SimDeviceSetup, watch_reports_unplug_and_plug)
{
    InProcessSim sim("phone-outdated");
    auto setup = platform::MakeSimDeviceSetup(sim.Dir());
    std::mutex lock;
    std::condition_variable changed;
    std::vector<DeviceEvent> events;
    // The callback runs on the watcher's thread. It appends under the lock and wakes the waiting
    // test on each event.
    auto watch = setup->Watch([&](const DeviceEvent& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
        changed.notify_all();
    });
    ASSERT_NE(watch, nullptr);
    // Control commands to the simulator that remove and then re-add the handset.
    sim.Control("TEST UNPLUG");
    sim.Control("TEST PLUG");
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate needs a removal of the handset first and an arrival after it. An arrival
        // seen before any removal does not count.
        const auto enough = [&] {
            bool removed = false, arrived = false;
            for (const auto& e : events) {
                removed = removed || (e.kind == DeviceEventKind::Removal && e.instanceId == kHandsetPortId);
                arrived = arrived || (removed && e.kind == DeviceEventKind::Arrival && e.instanceId == kHandsetPortId);
            }
            return arrived;
        };
        // The 20-second limit keeps a lost event from hanging the test; wait_for returns false
        // when the limit passes.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), enough));
    }
    watch.reset(); // stops the watcher; no call after this
    // The count is taken after the watcher is destroyed. The unplug and 500 ms pause that follow
    // give any late callback time to show up, and none may.
    const std::size_t seen = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }();
    sim.Control("TEST UNPLUG");
    platform::SleepMs(500);
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(events.size(), seen);
}

} // namespace
