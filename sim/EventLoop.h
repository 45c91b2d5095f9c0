// The simulator's single service thread: file descriptors, warped-time timers and work
// posted from other threads all run here, so the handset model needs no locks of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/UnixSocket.h"

namespace sim {

class EventLoop {
public:
    using FdHandler = std::function<void(short revents)>;
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Loop thread only.
    void Watch(int fd, short events, FdHandler handler);
    void SetEvents(int fd, short events);
    void Unwatch(int fd);
    TimerId At(std::uint64_t warpedMs, Task task);
    TimerId After(std::uint64_t warpedMs, Task task);
    void Cancel(TimerId id);

    // Runs one round: waits for descriptors or the next timer (at most `maxWaitRealMs`),
    // then dispatches. Loop thread only.
    void RunOnce(int maxWaitRealMs);

    // Any thread: queue `task` for the loop thread and wake it.
    void Post(Task task);
    void Wake();

private:
    struct Watched {
        short events = 0;
        FdHandler handler;
    };
    struct Timer {
        std::uint64_t at = 0;
        Task task;
    };

    Fd m_wakeFd;
    std::map<int, Watched> m_fds;
    std::map<TimerId, Timer> m_timers;
    TimerId m_nextTimer = 1;
    std::mutex m_postMutex;
    std::vector<Task> m_posted;
};

} // namespace sim
