// Test fixtures of the track page: a temporary working directory and HOME
// (gps.db is created there), an in-memory configuration store, and fix
// tables written straight with SQLite so rows other tools might leave
// (NULLs, text, huge numbers) can be stored too.
#pragma once

#include <sqlite3.h>
#include <wx/confbase.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/memconf.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class CTempWorkDir {
public:
    CTempWorkDir() {
        char pattern[] = "/tmp/kovrin_track_XXXXXX";
        m_path = mkdtemp(pattern);
        m_previousDir = wxGetCwd();
        wxGetEnv("HOME", &m_previousHome);
        wxSetEnv("HOME", m_path);
        wxSetWorkingDirectory(m_path);
        m_previousConfig = wxConfigBase::Set(new wxMemoryConfig());
    }
    ~CTempWorkDir() {
        delete wxConfigBase::Set(m_previousConfig);
        wxSetWorkingDirectory(m_previousDir);
        wxSetEnv("HOME", m_previousHome);
        wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE);
    }
    const wxString& Path() const { return m_path; }

private:
    wxString m_path;
    wxString m_previousDir;
    wxString m_previousHome;
    wxConfigBase* m_previousConfig = nullptr;
};

// gps.db in the working directory, opened apart from the station's store.
class CFixFile {
public:
    CFixFile() { EXPECT_EQ(sqlite3_open("gps.db", &m_db), SQLITE_OK); }
    ~CFixFile() { sqlite3_close(m_db); }

    void Run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << " in " << sql.substr(0, 200);
        sqlite3_free(error);
    }
    void CreateTable(const std::string& table) {
        Run("CREATE TABLE " + table +
            " (id INTEGER PRIMARY KEY ASC, FixTime TIMESTAMP, Latitude DOUBLE PRECISION, "
            "Longitude DOUBLE PRECISION, Altitude DOUBLE PRECISION, Velocity REAL, "
            "Distance REAL);");
    }
    // One row; the values are SQL literals, so NULL and text can be stored.
    void Insert(const std::string& table, const std::string& time, const std::string& latitude,
                const std::string& longitude, const std::string& altitude = "100",
                const std::string& velocity = "5") {
        Run("INSERT INTO " + table +
            " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) VALUES (" + time + ", " +
            latitude + ", " + longitude + ", " + altitude + ", " + velocity + ", 0);");
    }
    // Rows with ids 1..count: time text "id N", latitude 50 + N/10000,
    // longitude 20 + N/10000, velocity 1.
    void InsertNumbered(const std::string& table, int count) {
        std::string sql = "BEGIN;";
        for (int id = 1; id <= count; ++id) {
            const std::string n = std::to_string(id);
            sql += "INSERT INTO " + table +
                   " (FixTime, Latitude, Longitude, Altitude, Velocity, Distance) VALUES ('id " +
                   n + "', 50 + " + n + "/10000.0, 20 + " + n + "/10000.0, 100, 1, 0);";
        }
        Run(sql + "COMMIT;");
    }

private:
    sqlite3* m_db = nullptr;
};
