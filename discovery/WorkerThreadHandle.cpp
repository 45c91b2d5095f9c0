#include "discovery/WorkerThreadHandle.h"

#include <system_error>

std::thread LaunchThread(std::function<void()> body)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        return {};
    }
}

CWorkerThreadHandle::CWorkerThreadHandle() : m_State(std::make_shared<State>()) {}

// A worker still running keeps the shared state alive and detaches itself when it ends.
CWorkerThreadHandle::~CWorkerThreadHandle() = default;

bool CWorkerThreadHandle::IsSet() const
{
    std::lock_guard lock(m_State->lock);
    return m_State->thread.joinable();
}

bool CWorkerThreadHandle::Start(const ThreadLauncher& launcher, std::function<void()> body)
{
    std::shared_ptr<State> state = m_State;
    // Held until the handle is stored, so a worker that finishes at once still finds its
    // handle recorded when it comes to close it.
    std::lock_guard lock(state->lock);
    if (state->thread.joinable())
        return false;
    std::thread thread = launcher([state, work = std::move(body)]() mutable {
        work();
        work = nullptr; // whatever the work held goes before the handle is cleared
        std::lock_guard closing(state->lock);
        state->thread.detach();
    });
    if (!thread.joinable())
        return false;
    state->thread = std::move(thread);
    return true;
}
