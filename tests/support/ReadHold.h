#pragma once
// Holds one read of the program on its reading thread, so that a test can act while the read
// lasts: the hook counts the reads and keeps the one numbered nHeld (from 1) waiting until
// Release, or until nTimeoutMs have passed, so that a test that fails cannot hang.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vexmoor::test
{

class CReadHold
{
public:
    CReadHold(int nHeld, int nTimeoutMs) : m_nHeld(nHeld), m_nTimeoutMs(nTimeoutMs) {}

    // For the program's read-start hook; the hold must outlive the reads it is given to.
    std::function<void()> Hook()
    {
        return [this] {
            if (++m_nReads != m_nHeld)
                return;
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
            while (!m_bRelease && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    void Release() { m_bRelease = true; }
    // Counts afresh and holds again.
    void Reset()
    {
        m_nReads = 0;
        m_bRelease = false;
    }
    int Reads() const { return m_nReads; }

private:
    const int m_nHeld;
    const int m_nTimeoutMs;
    std::atomic<int> m_nReads{0};
    std::atomic<bool> m_bRelease{false};
};

} // namespace vexmoor::test
