// Runs a test in a fresh temporary working directory, where the fix store
// puts its gps.db, and removes it afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class CScopedWorkDir {
public:
    CScopedWorkDir() : m_previous(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovrin-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            std::filesystem::current_path(m_path);
        }
    }
    ~CScopedWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    CScopedWorkDir(const CScopedWorkDir&) = delete;
    CScopedWorkDir& operator=(const CScopedWorkDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};
