/*
 * Defines umask and fsync inside the test program, so calls bound to them arrive here, are noted
 * in one process-wide record and then go on to the C library. Constructing a CFileCalls clears
 * that record and switches it on, and destroying it switches it off. There is only one record, so
 * two live objects would disturb each other's counts.
 */
#include "FileCalls.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace {

struct CRecord {
    std::mutex mutex;
    bool on = false;
    int umaskCalls = 0;
    std::vector<std::string> synced;
};

CRecord& Record() {
    static CRecord record;
    return record;
}

template <typename F> F Next(const char* name) {
    // RTLD_NEXT starts the search after this program's own definitions; a plain lookup could find
    // the wrapper itself and recurse forever.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// These take the C library's place in this program and pass each call on.
extern "C" mode_t umask(mode_t mask) {
    static const auto next = Next<mode_t (*)(mode_t)>("umask");
    {
        CRecord& record = Record();
        std::lock_guard<std::mutex> lock(record.mutex);
        record.umaskCalls += record.on ? 1 : 0;
    }
    return next(mask);
}

extern "C" int fsync(int fd) {
    static const auto next = Next<int (*)(int)>("fsync");
    CRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    if (record.on) {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        // readlink returns a length and adds no terminator; a descriptor it cannot resolve is
        // still recorded, as "?".
        record.synced.emplace_back(n > 0 ? std::string(path, static_cast<size_t>(n)) : "?");
    }
    return next(fd);
}

CFileCalls::CFileCalls() {
    CRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.on = true;
    record.umaskCalls = 0;
    record.synced.clear();
}

CFileCalls::~CFileCalls() {
    CRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    record.on = false;
}

int CFileCalls::UmaskCalls() const {
    CRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.umaskCalls;
}

std::vector<std::string> CFileCalls::Synced() const {
    CRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    return record.synced;
}
