/*
 * One mutex guards the queue, the timers, the loop thread's id and the quit flag. Posters append
 * under it and wake a waiting Run through the condition variable. TakeNext is called with the lock
 * held and takes queued items before timers, which is why timers fire only when the queue is
 * empty. Run and ProcessPending handle each item with the lock released, so handlers may post, set
 * timers or quit without deadlock. Time comes from the injected clock when one is given.
 */
#include "platform/MessageLoop.h"

#include "platform/Clock.h"

#include <algorithm>
#include <limits>

namespace platform {

MessageLoop::MessageLoop(Clock clock) : m_Clock(std::move(clock)), m_Thread(std::this_thread::get_id()) {}

std::uint64_t MessageLoop::Now() const
{
    // An empty clock means the platform's NowMs.
    return m_Clock ? m_Clock() : NowMs();
}

void MessageLoop::Post(const Message& message)
{
    {
        std::lock_guard lock(m_Lock);
        m_Queue.emplace_back(message);
    }
    m_Wake.notify_all();
}

void MessageLoop::Invoke(Task task)
{
    if (!task)
        return;
    {
        std::lock_guard lock(m_Lock);
        m_Queue.emplace_back(std::move(task));
    }
    m_Wake.notify_all();
}

void MessageLoop::SetTimer(unsigned id, std::uint64_t intervalMs)
{
    // The clock is read before taking the lock, since it may be a caller-supplied function.
    const std::uint64_t now = Now();
    {
        std::lock_guard lock(m_Lock);
        // Re-arming replaces both interval and due time; interval 500 set at time 1000 gives due
        // 1500, discarding any earlier due time.
        m_Timers[id] = Timer{intervalMs, now + intervalMs};
    }
    m_Wake.notify_all();
}

void MessageLoop::KillTimer(unsigned id)
{
    std::lock_guard lock(m_Lock);
    m_Timers.erase(id);
}

bool MessageLoop::IsTimerSet(unsigned id) const
{
    std::lock_guard lock(m_Lock);
    return m_Timers.contains(id);
}

void MessageLoop::BindToCurrentThread()
{
    std::lock_guard lock(m_Lock);
    m_Thread = std::this_thread::get_id();
}

bool MessageLoop::IsLoopThread() const
{
    std::lock_guard lock(m_Lock);
    return m_Thread == std::this_thread::get_id();
}

void MessageLoop::Quit(int code)
{
    {
        std::lock_guard lock(m_Lock);
        // Only the first Quit sets the code; later calls just wake the loop again.
        if (!m_bQuit) {
            m_bQuit = true;
            m_nQuitCode = code;
        }
    }
    m_Wake.notify_all();
}

bool MessageLoop::QuitRequested() const
{
    std::lock_guard lock(m_Lock);
    return m_bQuit;
}

bool MessageLoop::TakeNext(Item& item)
{
    if (!m_Queue.empty()) {
        item = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }
    // The earliest due timer first; ties by id.
    const std::uint64_t now = Now();
    auto due = m_Timers.end();
    for (auto it = m_Timers.begin(); it != m_Timers.end(); ++it) {
        // The strict < keeps the first of equal due times, and the map is ordered by id, so the
        // lowest id wins a tie.
        if (it->second.due <= now && (due == m_Timers.end() || it->second.due < due->second.due))
            due = it;
    }
    if (due == m_Timers.end())
        return false;
    // Missed expiries are not queued up: the next one is a whole interval from now.
    due->second.due = now + due->second.interval;
    item = Message{WM_TIMER, due->first, 0};
    return true;
}

void MessageLoop::Handle(Item& item, const Dispatch& dispatch)
{
    if (auto* message = std::get_if<Message>(&item)) {
        if (dispatch)
            dispatch(*message);
    } else if (auto* task = std::get_if<Task>(&item)) {
        (*task)();
    }
}

std::size_t MessageLoop::ProcessPending(const Dispatch& dispatch)
{
    std::size_t handled = 0;
    // Only what is there now: items posted while handling wait for the next call, so a
    // handler that posts to itself cannot keep this going for ever.
    std::size_t budget;
    {
        std::lock_guard lock(m_Lock);
        // The budget counts queued items plus one per timer, so even a zero-interval timer, which
        // is due again at once, cannot loop for ever.
        budget = m_Queue.size() + m_Timers.size();
    }
    while (budget-- > 0) {
        Item item;
        {
            std::lock_guard lock(m_Lock);
            // Stops early once nothing is queued and no timer is due.
            if (!TakeNext(item))
                break;
        }
        // Handled without the lock so the handler can post or set timers.
        Handle(item, dispatch);
        ++handled;
    }
    return handled;
}

int MessageLoop::Run(const Dispatch& dispatch, const Task& idle)
{
    BindToCurrentThread();
    std::unique_lock lock(m_Lock);
    bool wasBusy = true;
    while (!m_bQuit) {
        Item item;
        if (TakeNext(item)) {
            lock.unlock();
            Handle(item, dispatch);
            lock.lock();
            wasBusy = true;
            continue;
        }
        // wasBusy makes idle run once per busy stretch, not again after each wake that brings
        // nothing.
        if (wasBusy && idle) {
            wasBusy = false;
            lock.unlock();
            idle();
            lock.lock();
            continue; // the idle hook may have posted
        }
        // Sleep until the next timer is due or something is posted.
        std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
        for (const auto& [id, timer] : m_Timers)
            next = std::min(next, timer.due);
        // With no timers the loop sleeps until a post, SetTimer or Quit notifies it.
        if (next == std::numeric_limits<std::uint64_t>::max()) {
            m_Wake.wait(lock);
        } else {
            const std::uint64_t now = Now();
            // A timer already due skips the wait and goes straight back to TakeNext; early or
            // spurious wakes are harmless because the loop re-checks everything.
            if (next > now)
                m_Wake.wait_for(lock, RealDuration(next - now));
        }
    }
    // The flag is tested under the lock before each item, so after Quit the current item finishes
    // and no further one is taken.
    return m_nQuitCode;
}

} // namespace platform
