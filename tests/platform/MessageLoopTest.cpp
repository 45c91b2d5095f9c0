/*
 * Exercises MessageLoop's single queue of posted messages and tasks, its repeating timers read
 * from an injectable clock, its Run loop with quit codes and an idle callback, and its record of
 * the thread that created it. ProcessPending handles what is due now and returns how many items it
 * handled. Run keeps going until Quit is called.
 */
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::Message;
using platform::MessageLoop;

// Lets a test set the time by hand. The clock lambda captures this, so the ManualClock must
// outlive the loop, which declaring it first ensures.
struct ManualClock {
    std::atomic<std::uint64_t> now{0};
    MessageLoop::Clock Fn()
    {
        return [this] { return now.load(); };
    }
};

TEST(MessageLoop, HandlesMessagesAndTasksInPostingOrder)
{
    MessageLoop loop;
    std::vector<int> seen;
    loop.Post(platform::WM_COMMAND, 1);
    loop.Invoke([&] { seen.push_back(100); });
    loop.Post(platform::WM_COMMAND, 2);
    // Invoked tasks count toward the returned number and keep their place between posted messages.
    EXPECT_EQ(loop.ProcessPending([&](const Message& m) { seen.push_back(static_cast<int>(m.wParam)); }), 3u);
    EXPECT_EQ(seen, (std::vector<int>{1, 100, 2}));
}

TEST(MessageLoop, KeepsEachThreadsOrderWhenManyThreadsPost)
{
    MessageLoop loop;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&loop, t] {
            for (int i = 0; i < kEach; ++i)
                loop.Post(platform::WM_USER, static_cast<std::uintptr_t>(t), i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // wParam carries the posting thread and lParam its sequence number; starting at -1 makes each
    // thread's first expected value 0.
    std::vector<int> last(kThreads, -1);
    int total = 0;
    loop.ProcessPending([&](const Message& m) {
        EXPECT_EQ(m.lParam, last[m.wParam] + 1);
        last[m.wParam] = static_cast<int>(m.lParam);
        ++total;
    });
    EXPECT_EQ(total, kThreads * kEach);
}

TEST(MessageLoop, TimersRepeatUntilKilled)
{
    ManualClock clock;
    MessageLoop loop(clock.Fn());
    int ticks = 0;
    auto dispatch = [&](const Message& m) {
        if (m.message == platform::WM_TIMER && m.wParam == 1006)
            ++ticks;
    };
    // Set at time 0 with a period of 1000, so the first expiry is at 1000 and not at 999.
    loop.SetTimer(1006, 1000);
    EXPECT_TRUE(loop.IsTimerSet(1006));
    clock.now = 999;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 0);
    clock.now = 1000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 1);
    clock.now = 2000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 2);
    // Missed periods do not pile up: one expiry, then a whole period from now.
    clock.now = 9000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 3);
    clock.now = 9500;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 3);
    loop.KillTimer(1006);
    clock.now = 20000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(loop.IsTimerSet(1006));
}

TEST(MessageLoop, SettingATimerAgainRestartsItsPeriod)
{
    ManualClock clock;
    MessageLoop loop(clock.Fn());
    int ticks = 0;
    auto dispatch = [&](const Message&) { ++ticks; };
    loop.SetTimer(1005, 10000);
    clock.now = 9000;
    // Setting the timer again at 9000 moves the next expiry to 19000, so the old expiry at 10000
    // passes silently.
    loop.SetTimer(1005, 10000);
    clock.now = 10000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 0);
    clock.now = 19000;
    loop.ProcessPending(dispatch);
    EXPECT_EQ(ticks, 1);
}

TEST(MessageLoop, PostedMessagesGoBeforeDueTimers)
{
    ManualClock clock;
    MessageLoop loop(clock.Fn());
    std::vector<unsigned> order;
    loop.SetTimer(7, 10);
    // At 50 the timer is well past due, yet it gives one WM_TIMER, and only after the posted
    // message.
    clock.now = 50;
    loop.Post(platform::WM_COMMAND, 1);
    loop.ProcessPending([&](const Message& m) { order.push_back(m.message); });
    EXPECT_EQ(order, (std::vector<unsigned>{platform::WM_COMMAND, platform::WM_TIMER}));
}

TEST(MessageLoop, RunEndsWhenAnotherThreadQuits)
{
    MessageLoop loop;
    std::atomic<int> handled{0};
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            loop.Post(platform::WM_USER);
        loop.Quit(42);
    });
    const int code = loop.Run([&](const Message&) { ++handled; });
    poster.join();
    EXPECT_EQ(code, 42);
    // This is only an upper bound: the test does not require every message posted before Quit to
    // be handled.
    EXPECT_LE(handled.load(), 10);
}

TEST(MessageLoop, RunFiresTimersInWarpedTime)
{
    // 200 ms of loop time: with the suite's time warp this is a few real milliseconds, and
    // without it still short.
    MessageLoop loop;
    int ticks = 0;
    loop.SetTimer(1, 50);
    const int code = loop.Run([&](const Message& m) {
        // Calling Quit from inside the dispatch callback ends Run with that code after the fourth
        // tick.
        if (m.message == platform::WM_TIMER && ++ticks == 4)
            loop.Quit(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ticks, 4);
}

TEST(MessageLoop, IdleRunsOnceTheQueueIsEmpty)
{
    MessageLoop loop;
    std::vector<std::string> events;
    loop.Post(platform::WM_USER);
    loop.Post(platform::WM_USER);
    int idles = 0;
    loop.Run([&](const Message&) { events.push_back("message"); },
             [&] {
                 events.push_back("idle");
                 // Idle runs only after both queued messages are handled; posting from it brings
                 // one more message, then idle again.
                 if (++idles == 1)
                     loop.Post(platform::WM_USER); // more work: idle comes again after it
                 else
                     loop.Quit(0);
             });
    EXPECT_EQ(events, (std::vector<std::string>{"message", "message", "idle", "message", "idle"}));
}

TEST(MessageLoop, KnowsItsThread)
{
    MessageLoop loop;
    EXPECT_TRUE(loop.IsLoopThread());
    bool other = true;
    // The loop thread is the one that constructed the loop, so any other thread gets false.
    std::thread([&] { other = loop.IsLoopThread(); }).join();
    EXPECT_FALSE(other);
}

} // namespace
