// A pollable wake-up flag (an eventfd): one thread signals, a thread in poll() wakes.
#pragma once

namespace trelink {

class CWakeFd {
public:
    CWakeFd();
    ~CWakeFd();
    CWakeFd(const CWakeFd&) = delete;
    CWakeFd& operator=(const CWakeFd&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Signal();
    // Clears the flag (no effect when not signalled).
    void Drain();

private:
    int m_fd = -1;
};

} // namespace trelink
