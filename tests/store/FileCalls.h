// What this test process asks of the file system that a file's contents do
// not show: calls that change the file mode mask (process-wide, so unsafe
// beside other threads) and the files and folders synced to disk, in order.
// The calls still reach the C library.
#pragma once

#include <string>
#include <vector>

class CFileCalls {
public:
    // Starts recording afresh.
    CFileCalls();
    ~CFileCalls();
    CFileCalls(const CFileCalls&) = delete;
    CFileCalls& operator=(const CFileCalls&) = delete;

    int UmaskCalls() const;
    // The paths synced, in order.
    std::vector<std::string> Synced() const;
};
