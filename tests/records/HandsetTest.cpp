/*
 * Checks the CHandset record: what its two constructors store and log, and how over-long or null
 * texts are cut. It also checks the worker-thread handle, which is set when a worker starts,
 * refused while one runs, and cleared by the worker when it ends. Worker tests use real threads
 * released through a promise and polled with WaitFor.
 */
#include "discovery/Handset.h"
#include "tests/runlog/RunLogFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using testing_support::ScopedRunLog;

namespace {

// Waits (real time, generously) for a condition that another thread makes true.
template <typename Pred>
bool WaitFor(Pred pred)
{
    // Polls every 5 ms for up to 2000 tries, about ten seconds, then checks once more so a
    // condition that turns true during the last sleep still counts.
    for (int i = 0; i < 2000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

} // namespace

TEST(HandsetRecord, short_constructor_logs_empty_versions_and_default_battery)
{
    ScopedRunLog log;
    CHandset handset(HANDSET_TYPE_CURRENT, 7, "USB\\VID_0A12&PID_0001\\5&1", MODE_PTT);
    // The short form logs empty version texts and the default battery values, bars 2 and charger
    // 2.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Found handset, details: ",
                               "Type:4 Port:7 Mode:1",
                               "F/w: C: App: Atm: Trx: Loa:",
                               "H/w: App: Trx:",
                               "bars:2 chg:2",
                           }));
    EXPECT_STREQ(handset.m_szInstanceId, "USB\\VID_0A12&PID_0001\\5&1");
    EXPECT_STREQ(handset.m_szDfuOption, "");
    EXPECT_EQ(handset.m_pTrxImage, nullptr);
    EXPECT_FALSE(handset.m_hWorkerThread.IsSet());
    EXPECT_EQ(handset.m_bTrxDone + handset.m_bAtmegaDone + handset.m_bKeysDone + handset.m_nTrxResult +
                  handset.m_nAtmegaResult + handset.m_nKeysResult + handset.m_bTrxInProgress,
              0);
    EXPECT_TRUE(handset.m_Upgrades.empty());
}

TEST(HandsetRecord, dfu_only_record_has_port_0_and_no_instance_id)
{
    ScopedRunLog log;
    CHandset handset(HANDSET_TYPE_UNKNOWN, 0, "", MODE_DFU);
    ASSERT_GE(log.Texts().size(), 2u);
    EXPECT_EQ(log.Texts()[1], "Type:5 Port:0 Mode:2");
    EXPECT_STREQ(handset.m_szInstanceId, "");
}

TEST(HandsetRecord, full_constructor_keeps_each_text_in_its_field_and_logs_them_in_order)
{
    ScopedRunLog log;
    // Arguments follow the log order: combined, application, Atmega, transceiver and loader
    // firmware, then application and transceiver hardware, bars and charger.
    CHandset handset(HANDSET_TYPE_CURRENT, 12, "USB\\X", MODE_PHONE, "RU16001", "9000_1", "9400", "DB16001", "FFFD",
                     "HW_A3", "TRX_B2", 4, CHARGER_ON_BATTERY);
    EXPECT_STREQ(handset.m_szCombinedVersion, "RU16001");
    EXPECT_STREQ(handset.m_szAppFwVersion, "9000_1");
    EXPECT_STREQ(handset.m_szAtmegaFwVersion, "9400");
    EXPECT_STREQ(handset.m_szTrxFwVersion, "DB16001");
    EXPECT_STREQ(handset.m_szLoaderVersion, "FFFD");
    EXPECT_STREQ(handset.m_szAppHwVersion, "HW_A3");
    EXPECT_STREQ(handset.m_szTrxHwVersion, "TRX_B2");
    EXPECT_STREQ(handset.m_szDfuOption, "");
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                               "Found handset, details: ",
                               "Type:4 Port:12 Mode:0",
                               "F/w: C:RU16001 App:9000_1 Atm:9400 Trx:DB16001 Loa:FFFD",
                               "H/w: App:HW_A3 Trx:TRX_B2",
                               "bars:4 chg:1",
                           }));
}

TEST(HandsetRecord, over_long_texts_are_cut_to_their_fields)
{
    ScopedRunLog log;
    const std::string version(999, 'v');
    const std::string id = "USB\\" + std::string(255, 'i');
    // The 999-character texts are cut to 31 characters and the 259-character ID to 199. A null
    // text and an empty one both leave the field empty.
    CHandset handset(HANDSET_TYPE_CURRENT, 3, id.c_str(), MODE_PHONE, version.c_str(), version.c_str(), nullptr,
                     version.c_str(), version.c_str(), "", version.c_str(), 2, 2);
    EXPECT_EQ(std::string(handset.m_szCombinedVersion), std::string(31, 'v'));
    EXPECT_EQ(std::string(handset.m_szAppFwVersion), std::string(31, 'v'));
    EXPECT_STREQ(handset.m_szAtmegaFwVersion, "");
    EXPECT_STREQ(handset.m_szAppHwVersion, "");
    EXPECT_EQ(std::string(handset.m_szTrxHwVersion), std::string(31, 'v'));
    EXPECT_EQ(std::string(handset.m_szInstanceId), id.substr(0, 199));
    EXPECT_EQ(handset.m_nPort, 3);
    EXPECT_EQ(handset.m_nBars, 2);
}

TEST(HandsetRecord, worker_handle_is_recorded_before_the_worker_can_clear_it)
{
    ScopedRunLog log;
    CHandset handset(HANDSET_TYPE_CURRENT, 1, "", MODE_PHONE);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ran{false};
    // The worker blocks on the shared future, so the handle is known to be set while the checks
    // below run.
    ASSERT_TRUE(handset.m_hWorkerThread.Start(LaunchThread, [&ran, released] {
        released.wait();
        ran = true;
    }));
    EXPECT_TRUE(handset.m_hWorkerThread.IsSet());
    // A second start for a busy handset is refused.
    EXPECT_FALSE(handset.m_hWorkerThread.Start(LaunchThread, [] {}));
    release.set_value();
    // The worker clears the handle itself when its task ends; nothing here joins it.
    EXPECT_TRUE(WaitFor([&] { return !handset.m_hWorkerThread.IsSet(); }));
    EXPECT_TRUE(ran);

    // A worker that ends at once still finds its handle recorded and clears it.
    for (int i = 0; i < 50; ++i) {
        // Each round waits for the handle to clear before starting again, since Start refuses
        // while it is set.
        ASSERT_TRUE(handset.m_hWorkerThread.Start(LaunchThread, [] {}));
        ASSERT_TRUE(WaitFor([&] { return !handset.m_hWorkerThread.IsSet(); }));
    }
}

TEST(HandsetRecord, failed_thread_creation_records_nothing)
{
    ScopedRunLog log;
    CHandset handset(HANDSET_TYPE_CURRENT, 1, "", MODE_PHONE);
    bool ran = false;
    // The launcher returns a thread object that owns no thread, so Start reports failure and the
    // task never runs.
    EXPECT_FALSE(handset.m_hWorkerThread.Start([](std::function<void()>) { return std::thread(); }, [&ran] { ran = true; }));
    EXPECT_FALSE(handset.m_hWorkerThread.IsSet());
    EXPECT_FALSE(ran);
}

TEST(HandsetRecord, record_may_go_while_its_worker_finishes)
{
    ScopedRunLog log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> done{false};
    {
        // The record is destroyed while its worker is still blocked, so the worker has to finish
        // without it.
        CHandset handset(HANDSET_TYPE_CURRENT, 1, "", MODE_PHONE);
        ASSERT_TRUE(handset.m_hWorkerThread.Start(LaunchThread, [released, &done] {
            released.wait();
            done = true;
        }));
    }
    release.set_value();
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    // Give the detached worker time to clear its (now private) handle before the test ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
