// The handle of the worker thread that runs a per-handset upgrade step for one handset.
//
// The creating thread records the handle and the worker clears it as its last act; both
// happen under one small lock, and the record is made before the worker can reach its
// clear. The state lives in a block shared with the worker, so a record that goes away while
// its worker still finishes leaves nothing dangling.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Creates a thread running `body`; returns a thread that is not joinable when none could be
// created. Injectable so that a failing thread creation can be tested. It must not run
// `body` on the calling thread.
using ThreadLauncher = std::function<std::thread(std::function<void()> body)>;

// The ordinary launcher: std::thread, with a creation failure turned into "no thread".
std::thread LaunchThread(std::function<void()> body);

class CWorkerThreadHandle {
public:
    CWorkerThreadHandle();
    ~CWorkerThreadHandle();
    CWorkerThreadHandle(const CWorkerThreadHandle&) = delete;
    CWorkerThreadHandle& operator=(const CWorkerThreadHandle&) = delete;

    // Nonzero while a worker is recorded (the handle is "not 0").
    bool IsSet() const;
    explicit operator bool() const { return IsSet(); }

    // Starts `body` on a new thread through `launcher` and records it. The worker closes the
    // handle (and sets it to 0) after `body` returns. False when no thread could be created;
    // nothing is recorded then.
    bool Start(const ThreadLauncher& launcher, std::function<void()> body);

private:
    struct State {
        mutable std::mutex lock;
        std::thread thread;
    };
    std::shared_ptr<State> m_State;
};
