#include "views/StoreReader.h"

CStoreReader::CStoreReader() : m_thread([this] { Loop(); }) {}

CStoreReader::~CStoreReader() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_waiting = nullptr;
    }
    m_wake.notify_all();
    m_thread.join();
}

unsigned CStoreReader::Post(Read read) {
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        number = ++m_newest;
        m_waiting = std::move(read);
        m_waitingNumber = number;
    }
    m_wake.notify_all();
    return number;
}

void CStoreReader::DropWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting = nullptr;
}

void CStoreReader::Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || m_waiting != nullptr; });
        if (m_stop) {
            return;
        }
        Read read = std::move(m_waiting);
        m_waiting = nullptr;
        const unsigned number = m_waitingNumber;
        lock.unlock();
        read(number);
        lock.lock();
    }
}
