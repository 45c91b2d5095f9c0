/*
 * Tests StartUpgrade, which runs a step on worker threads. With 1 as RecordingStep's second
 * argument it starts one worker per handset, two seconds apart, and skips handsets that already
 * have a worker; with 0 it starts one worker for the whole list. It returns 0 when a thread cannot
 * be created and starts no later handset; otherwise it returns 1, including for an empty list.
 * Handsets owns the CHandset records and keeps a raw-pointer list to pass in, and FailingAfter
 * supplies a launcher that stops giving threads after a set number of calls.
 */
#include "app/Upgrade.h"
#include "platform/Clock.h"
#include "tests/runlog/RunLogFixture.h"
#include "tests/upgrade/FakeUpgradeInterface.h"
#include "tests/upgrade/RecordingStep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

using testing_support::ScopedRunLog;

namespace {

struct Handsets {
    std::vector<std::unique_ptr<CHandset>> records;
    CHandsetList list;
    explicit Handsets(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Ids run 1, 2, 3 and so on; the records are owned here so the list's pointers stay
            // valid for the whole test.
            records.push_back(std::make_unique<CHandset>(HANDSET_TYPE_CURRENT, i + 1, "", MODE_PHONE));
            list.push_back(records.back().get());
        }
    }
    bool AllIdle() const
    {
        // Idle means that no handset's worker handle is set.
        return std::none_of(list.begin(), list.end(), [](CHandset* h) { return h->m_hWorkerThread.IsSet(); });
    }
};

// Gives out real threads for the first `good` calls, then none.
ThreadLauncher FailingAfter(int good)
{
    // The counter is shared, so every copy of the launcher counts its calls together.
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls, good](std::function<void()> body) {
        // Call number good and every later call get an empty std::thread, which is not joinable;
        // e.g. FailingAfter(1) gives a thread to the first call only.
        if ((*calls)++ >= good)
            return std::thread();
        return LaunchThread(std::move(body));
    };
}

} // namespace

TEST(UpgradeRunner, per_handset_workers_start_two_seconds_apart)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(3);
    auto step = std::make_shared<RecordingStep>(&dialog, 1);
    // Taken before StartUpgrade so each start time can be measured from this point.
    const std::uint64_t start = platform::NowMs();
    // The workers finish after StartUpgrade has returned, so the test waits for three completions
    // and idle handsets.
    EXPECT_EQ(step->StartUpgrade(handsets.list), 1);
    ASSERT_TRUE(WaitUntil([&] { return dialog.completions == 3 && handsets.AllIdle(); }));

    const auto times = step->StartTimes();
    ASSERT_EQ(times.size(), 3u);
    const std::uint64_t first = times.at(handsets.list[0]) - start;
    const std::uint64_t second = times.at(handsets.list[1]) - start;
    const std::uint64_t third = times.at(handsets.list[2]) - start;
    // Sleeps never end early; the first worker does not sleep, so it comes first.
    EXPECT_GE(second, 2000u);
    EXPECT_GE(third, 4000u);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // Each per-handset run sets m_bKeysDone on its handset.
    for (CHandset* h : handsets.list)
        EXPECT_EQ(h->m_bKeysDone, 1);

    const auto texts = log.Texts();
    // The step's name is logged as the entry right after "Start upgrade: ".
    const auto at = std::find(texts.begin(), texts.end(), "Start upgrade: ");
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), "Recording step");
}

TEST(UpgradeRunner, busy_handset_is_skipped_and_the_others_still_run)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(3);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Gives handset 2 a worker that blocks until released, so StartUpgrade finds it busy.
    ASSERT_TRUE(handsets.list[1]->m_hWorkerThread.Start(LaunchThread, [released] { released.wait(); }));

    auto step = std::make_shared<RecordingStep>(&dialog, 1);
    const std::uint64_t start = platform::NowMs();
    EXPECT_EQ(step->StartUpgrade(handsets.list), 1);
    ASSERT_TRUE(WaitUntil([&] { return dialog.completions == 2; }));
    // Released only after the other two have completed, so the busy worker spans the whole
    // upgrade.
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] { return handsets.AllIdle(); }));

    const auto times = step->StartTimes();
    EXPECT_EQ(times.size(), 2u);
    EXPECT_EQ(times.count(handsets.list[1]), 0u);
    // The skipped handset still counts for the stagger.
    ASSERT_EQ(times.count(handsets.list[2]), 1u);
    // Handset 3 still waits two slots, at least 4000 ms, even though handset 2 was skipped.
    EXPECT_GE(times.at(handsets.list[2]) - start, 4000u);
    EXPECT_TRUE(log.Contains("Already running an upgrade"));
    EXPECT_EQ(handsets.list[1]->m_bKeysDone, 0);
}

TEST(UpgradeRunner, failed_thread_creation_returns_0_and_starts_no_later_handset)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(3);
    auto step = std::make_shared<RecordingStep>(&dialog, 1);
    // Only the first launch succeeds, so handset 1 runs, and the failure at handset 2 stops the
    // loop before handset 3.
    step->SetThreadLauncher(FailingAfter(1));
    EXPECT_EQ(step->StartUpgrade(handsets.list), 0);
    EXPECT_FALSE(handsets.list[1]->m_hWorkerThread.IsSet());
    EXPECT_FALSE(handsets.list[2]->m_hWorkerThread.IsSet());
    EXPECT_TRUE(log.Contains("Invalid thread handle"));
    // The worker that did start still completes.
    ASSERT_TRUE(WaitUntil([&] { return dialog.completions == 1 && handsets.AllIdle(); }));
    const auto times = step->StartTimes();
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(times.count(handsets.list[0]), 1u);
}

TEST(UpgradeRunner, whole_list_step_runs_once_on_a_thread_of_its_own)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(2);
    auto step = std::make_shared<RecordingStep>(&dialog, 0);
    EXPECT_EQ(step->StartUpgrade(handsets.list), 1);
    ASSERT_TRUE(WaitUntil([&] { return dialog.completions == 1; }));
    const auto runs = step->WholeListRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], handsets.list);
    // The whole-list run happens off the calling thread and records no per-handset start times.
    EXPECT_NE(step->WholeListThread(), std::this_thread::get_id());
    EXPECT_TRUE(step->StartTimes().empty());
    EXPECT_TRUE(handsets.AllIdle());
}

TEST(UpgradeRunner, whole_list_thread_that_cannot_be_created_returns_0)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(1);
    auto step = std::make_shared<RecordingStep>(&dialog, 0);
    // No thread can be made: nothing runs and the dialog sees no completion.
    step->SetThreadLauncher(FailingAfter(0));
    EXPECT_EQ(step->StartUpgrade(handsets.list), 0);
    EXPECT_TRUE(log.Contains("Invalid thread handle"));
    EXPECT_TRUE(step->WholeListRuns().empty());
    EXPECT_EQ(dialog.completions, 0);
}

TEST(UpgradeRunner, empty_list_starts_nothing_and_succeeds)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    auto step = std::make_shared<RecordingStep>(&dialog, 1);
    // With no handsets there is nothing to launch, and that still counts as success.
    EXPECT_EQ(step->StartUpgrade({}), 1);
    EXPECT_EQ(dialog.completions, 0);
}

TEST(UpgradeRunner, step_dropped_from_its_list_lives_until_its_worker_returns)
{
    ScopedRunLog log;
    FakeUpgradeInterface dialog;
    Handsets handsets(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> destroyed{false};
    CUpgradeList plan;
    // The third argument blocks the worker until released; destroyed is set when the step is
    // destroyed.
    plan.push_back(std::make_shared<RecordingStep>(&dialog, 1, [released](CHandset*) { released.wait(); }, &destroyed));
    EXPECT_EQ(plan.front()->StartUpgrade(handsets.list), 1);
    // Waits until the worker is under way before the list drops its reference.
    ASSERT_TRUE(WaitUntil([&] { return !plan.front()->GetName().empty() && handsets.list[0]->m_hWorkerThread.IsSet(); }));
    plan.clear(); // as a new scan does
    // Still alive, because the running worker keeps the step.
    EXPECT_FALSE(destroyed);
    release.set_value();
    // Once the worker returns, the last reference goes and the step is destroyed.
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    EXPECT_EQ(dialog.completions, 1);
    ASSERT_TRUE(WaitUntil([&] { return handsets.AllIdle(); }));
}
