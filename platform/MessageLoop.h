// The message loop of the user-interface thread: posted messages, posted tasks and timers by
// id, processed one at a time on the thread that runs the loop.
//
// Post, Invoke, SetTimer and KillTimer may be called from any thread. Messages and tasks are
// handled strictly in the order they were posted, whichever thread posted them; timers, as in
// the dialog framework, fire only when nothing is queued, at most once per expiry, and repeat
// until killed. Timer intervals are in the platform clock's (warped) milliseconds.
#pragma once

#include "platform/WindowMessages.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace platform {

class MessageLoop {
public:
    using Clock = std::function<std::uint64_t()>;
    using Task = std::function<void()>;
    using Dispatch = std::function<void(const Message&)>;

    // `clock` gives the current time in milliseconds (platform::NowMs by default; tests may
    // give a manual clock and drive the loop with ProcessPending).
    explicit MessageLoop(Clock clock = {});
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    void Post(const Message& message);
    void Post(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        Post(Message{message, wParam, lParam});
    }
    // Runs `task` on the loop's thread, in order with the posted messages.
    void Invoke(Task task);

    // Arms (or re-arms) timer `id`: WM_TIMER with wParam `id` every `intervalMs`.
    void SetTimer(unsigned id, std::uint64_t intervalMs);
    void KillTimer(unsigned id);
    bool IsTimerSet(unsigned id) const;

    // Makes the calling thread the loop's thread (Run does this too).
    void BindToCurrentThread();
    bool IsLoopThread() const;

    // Handles messages, tasks and timers until Quit; `idle` (optional) runs each time the
    // queue has been emptied. Returns the code given to Quit.
    int Run(const Dispatch& dispatch, const Task& idle = {});
    // Ends Run after the message being handled. Any thread.
    void Quit(int code);
    bool QuitRequested() const;

    // Handles what is queued now and the timers due now, without waiting; returns the number
    // of messages, tasks and timer expiries handled. For tests and nested loops.
    std::size_t ProcessPending(const Dispatch& dispatch);

private:
    using Item = std::variant<Message, Task>;
    struct Timer {
        std::uint64_t interval;
        std::uint64_t due;
    };

    std::uint64_t Now() const;
    // Takes the next item (queued first, else a due timer) under the lock.
    bool TakeNext(Item& item);
    void Handle(Item& item, const Dispatch& dispatch);

    Clock m_Clock;
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<Item> m_Queue;
    std::map<unsigned, Timer> m_Timers;
    std::thread::id m_Thread;
    bool m_bQuit = false;
    int m_nQuitCode = 0;
};

} // namespace platform
