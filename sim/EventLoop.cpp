/*
 * Runs every descriptor handler, posted task and due timer on the one thread that calls RunOnce.
 * Each round works out a poll timeout from the earliest timer and polls the wake eventfd together
 * with every watched descriptor. It then calls the handlers of descriptors that reported events,
 * drains the work posted from other threads, and finally runs due timers, earliest first. Post and
 * Wake are the only calls meant for other threads: Post fills the mutex-guarded queue, and Wake
 * makes the eventfd readable so that poll returns early.
 */
#include "sim/EventLoop.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace sim {

EventLoop::EventLoop() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// Watching a descriptor that is already watched replaces its events and handler, so each
// descriptor has at most one handler.
void EventLoop::Watch(int fd, short events, FdHandler handler) { m_fds[fd] = Watched{events, std::move(handler)}; }

void EventLoop::SetEvents(int fd, short events)
{
    auto it = m_fds.find(fd);
    if (it != m_fds.end())
        it->second.events = events;
}

void EventLoop::Unwatch(int fd) { m_fds.erase(fd); }

EventLoop::TimerId EventLoop::At(std::uint64_t warpedMs, Task task)
{
    const TimerId id = m_nextTimer++;
    m_timers[id] = Timer{warpedMs, std::move(task)};
    return id;
}

// Timers hold absolute times on platform::NowMs's clock, the same clock RunOnce compares them
// against.
EventLoop::TimerId EventLoop::After(std::uint64_t warpedMs, Task task) { return At(platform::NowMs() + warpedMs, std::move(task)); }

void EventLoop::Cancel(TimerId id) { m_timers.erase(id); }

void EventLoop::Post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        m_posted.push_back(std::move(task));
    }
    Wake();
}

void EventLoop::Wake()
{
    const std::uint64_t one = 1;
    // The eventfd adds up repeated writes, so many wakes before the loop reads collapse into one
    // read in RunOnce.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd.Get(), &one, sizeof one);
}

void EventLoop::RunOnce(int maxWaitRealMs)
{
    int timeout = maxWaitRealMs;
    if (!m_timers.empty()) {
        std::uint64_t next = UINT64_MAX;
        for (const auto& [id, timer] : m_timers)
            next = std::min(next, timer.at);
        const std::uint64_t now = platform::NowMs();
        // Remaining time is in warped milliseconds; RealTimeoutMs turns it into a real poll
        // timeout. A timer that is already due makes poll return at once, e.g. next 1500 and now
        // 1600 gives 0.
        const int untilNext = next <= now ? 0 : platform::RealTimeoutMs(next - now);
        timeout = std::min(timeout, untilNext);
    }

    std::vector<pollfd> fds;
    fds.push_back(pollfd{m_wakeFd.Get(), POLLIN, 0});
    for (const auto& [fd, watched] : m_fds)
        fds.push_back(pollfd{fd, watched.events, 0});
    // When n is 0 (timeout) or negative, no handler runs, but posted tasks and due timers below
    // still do.
    const int n = ::poll(fds.data(), fds.size(), timeout);

    if (n > 0) {
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t r = ::read(m_wakeFd.Get(), &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // A handler may have removed or replaced this descriptor meanwhile.
            auto it = m_fds.find(fds[i].fd);
            if (it == m_fds.end())
                continue;
            // The handler is copied because it may Unwatch its own descriptor, which would destroy
            // the map entry's function while it runs.
            FdHandler handler = it->second.handler;
            handler(fds[i].revents);
        }
    }

    std::vector<Task> posted;
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        // Swapping under the lock lets the tasks run without the mutex held; anything they post
        // lands in the emptied queue and waits for the next round.
        posted.swap(m_posted);
    }
    for (auto& task : posted)
        task();

    // Timers that are due, in order of their time; a timer may add or cancel others.
    for (;;) {
        const std::uint64_t now = platform::NowMs();
        auto due = m_timers.end();
        // Each pass picks the earliest due timer; on equal times the lowest id wins, because ids
        // iterate in ascending order and only a strictly earlier time replaces the pick. The timer
        // is erased before it runs, and the map is rescanned after each task, so a timer added for
        // now runs in this same round.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.at <= now && (due == m_timers.end() || it->second.at < due->second.at))
                due = it;
        if (due == m_timers.end())
            break;
        Task task = std::move(due->second.task);
        m_timers.erase(due);
        task();
    }
}

} // namespace sim
