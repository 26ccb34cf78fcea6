/*
 * Runs getaddrinfo on a detached thread and hands the answer over under m_mutex, for the owner to
 * poll with Result.
 */
#include "HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

std::shared_ptr<CHostLookup> CHostLookup::Start(const std::string& name) {
    auto lookup = std::make_shared<CHostLookup>();
    // The captured pointer keeps the object alive until Run returns, even if the owner has dropped
    // its own.
    std::thread([lookup, name] { lookup->Run(name); }).detach();
    return lookup;
}

void CHostLookup::Run(const std::string& name) {
    addrinfo hints = {};
    // Asking for IPv4 alone is what lets ai_addr be read as sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string address;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        char text[INET_ADDRSTRLEN] = "";
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
            address = text;
        }
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    // Locked only after the lookup, so Result does not wait for the name server.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_address = address;
    m_done = true;
}

bool CHostLookup::Result(std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    address = m_address;
    return m_done;
}
