// The one way tests wait: for a condition to hold, never for a length of
// time. The timeout only guards against a hang, so it is generous: a loaded
// machine or a sanitizer makes everything slower, never wrong.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

constexpr int kHangGuardMs = 20000;

// Checks condition every few milliseconds until it holds; false when it still
// does not after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs);

// What one thread records and another waits for: a test waits for the item it
// asserts instead of reading the list too early.
template <typename T> class CRecorder {
public:
    void Add(T item) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_added.notify_all();
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

    std::vector<T> Items() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

    // Waits until done(items) holds; false when it still does not after timeoutMs.
    bool WaitFor(const std::function<bool(const std::vector<T>&)>& done,
                 int timeoutMs = kHangGuardMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return done(m_items); });
    }

    // Waits until at least count items were recorded.
    bool WaitForCount(size_t count, int timeoutMs = kHangGuardMs) const {
        return WaitFor([count](const std::vector<T>& items) { return items.size() >= count; },
                       timeoutMs);
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::vector<T> m_items;
};
