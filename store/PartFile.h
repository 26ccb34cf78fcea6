// A file written under a temporary name in its target's folder and renamed
// into place when complete, so a failed or cancelled write leaves no half
// file; removed unless Commit renames it.
#pragma once

#include <cstdio>
#include <string>

class CPartFile {
public:
    explicit CPartFile(const std::string& target);
    ~CPartFile();
    CPartFile(const CPartFile&) = delete;
    CPartFile& operator=(const CPartFile&) = delete;

    std::FILE* File() const { return m_file; }
    const std::string& Error() const { return m_error; }

    // Closes the file (its data on disk first) and gives it the target
    // name, then syncs the folder so that the name survives a crash too.
    bool Commit();

private:
    bool SyncFolder() const;

    std::string m_target;
    std::string m_part;
    std::FILE* m_file = nullptr;
    std::string m_error;
    bool m_committed = false;
};
