// The one installed sink of a channel (the log's, the trace's): swapped
// under a mutex and called outside it. A call in progress keeps the sink it
// took alive while another thread installs a new one.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <typename Sink> class CSinkSlot {
public:
    // Installs sink (empty = none) and returns the previous one.
    Sink Swap(Sink sink) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<Sink> previous = std::move(m_sink);
        m_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
        return previous ? *previous : Sink();
    }

    // The sink installed now, or null.
    std::shared_ptr<Sink> Current() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sink;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Sink> m_sink;
};
