// A small non-reentrant spin lock for the short sections of the log and the extensions.
#pragma once

#include <atomic>

class SpinLock {
public:
    void lock() noexcept
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
            m_flag.wait(true, std::memory_order_relaxed);
        }
    }
    bool try_lock() noexcept { return !m_flag.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept
    {
        m_flag.clear(std::memory_order_release);
        m_flag.notify_one();
    }

private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};
