// A fix store of either kind for the tests that run against both: gps.db in
// the working directory, or a fresh database of a throwaway PostgreSQL
// cluster shared by the test process. A side connection of its own reads
// what the store committed and can hold its writes back.
#pragma once

#include "store/FixStore.h"

#include <memory>
#include <string>
#include <vector>

enum class EStoreKind { SQLite, PostgreSQL };

class CSideConnection;

std::string StoreKindName(EStoreKind kind);

class CStoreUnderTest {
public:
    explicit CStoreUnderTest(EStoreKind kind);
    ~CStoreUnderTest();
    CStoreUnderTest(const CStoreUnderTest&) = delete;
    CStoreUnderTest& operator=(const CStoreUnderTest&) = delete;

    // Empty when the store is ready; else why not (no PostgreSQL server).
    const std::string& Error() const { return m_error; }
    EStoreKind Kind() const { return m_kind; }
    CFixStore& Store() { return *m_store; }
    // A second store object on the same database, as another station's.
    std::unique_ptr<CFixStore> NewStore() const;
    const DbParams& Params() const { return m_params; }

    // Runs SQL on the side connection; true when it ran.
    bool Exec(const std::string& sql);
    // The latitudes of a terminal's rows in id order, which the tests use as
    // fix numbers; empty when it has no table.
    std::vector<int> Numbers(uint32_t serial);
    size_t Count(uint32_t serial) { return Numbers(serial).size(); }
    // The rows of the table of rejected packets in id order, each as
    // "serial|arrival time|packet type|reason|payload in lower-case hex";
    // empty when there is no such table.
    std::vector<std::string> RejectedPackets();
    // The rows of the alarm table in id order, each as "serial|alarm time
    // with milliseconds, or NULL|digital inputs|input 1|input 2|input 4|
    // supply mV|record|arrival time with microseconds"; empty when there is
    // no such table.
    std::vector<std::string> Alarms();
    // Holds back every commit of the store until Release.
    bool Hold();
    bool Release();

private:
    EStoreKind m_kind;
    DbParams m_params;
    std::unique_ptr<CFixStore> m_store;
    std::unique_ptr<CSideConnection> m_side;
    std::string m_error;
};

// The cluster the PostgreSQL stores of this test process live in; started
// at first use, removed when the process ends.
class CPgCluster;
CPgCluster& SharedPgCluster();
