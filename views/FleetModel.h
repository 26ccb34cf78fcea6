// What the station knows of each terminal of its fleet: every terminal
// connected now or with stored fixes, whether it is online (and since when
// it is not), its newest stored fix, its firmware and whether it has an
// unacknowledged alarm. The windows that show the fleet (the terminal list,
// the map) observe this one model. It lives on the GUI thread and is fed
// there: by the registry after each change, by the fix writer's notice of
// stored fixes and by the Alarms page's reads. Store reads run on a worker
// (CStoreReader); observers hear of changes at most a few times a second.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

class CClientDeviceCollection;
class CFixStore;
class CStoreReader;

struct CFleetTerminal {
    uint32_t serial = 0;
    bool online = false;
    // When this station saw it leave (microseconds since 1970, UTC); 0 when
    // it has not been online since the station started.
    int64_t offlineSinceUs = 0;
    // Its newest stored fix; the rest of these hold nothing without one.
    bool hasFix = false;
    int64_t fixTime = 0; // seconds since 1970, UTC
    double latitude = 0;
    double longitude = 0;
    double speedKmh = 0;
    // From its login this run; 0 when it has not logged in since the start.
    unsigned fwVersion = 0;
    // It has an alarm no one has acknowledged.
    bool alarm = false;
};

class CFleetModel : public wxEvtHandler {
public:
    // Changes are gathered this long before observers hear of them.
    static constexpr int kNoticeDelayMs = 250;
    // Without a fix writer of the station's own (proxy mode) the newest
    // fixes of the online terminals are read again this often.
    static constexpr int kPollMs = 15000;

    // The terminals whose entries changed (new ones among them).
    using Observer = std::function<void(const std::set<uint32_t>& changed)>;

    explicit CFleetModel(CClientDeviceCollection& registry);
    ~CFleetModel() override;
    CFleetModel(const CFleetModel&) = delete;
    CFleetModel& operator=(const CFleetModel&) = delete;

    // The store to read; every terminal with stored fixes is read at once,
    // on the worker. poll: no fix writer tells of new fixes, so the online
    // terminals' newest fixes are read every kPollMs.
    void SetDatabase(CFixStore* db, bool poll);
    // The registry changed: terminals that joined are online, those that
    // left are offline from now on (they keep their entries).
    void RegistryChanged();
    // The fix writer stored fixes of these terminals: their newest are read.
    void FixesStored(const std::vector<uint32_t>& serials);
    // The terminals with unacknowledged alarms; the others have none.
    void SetAlarmSerials(const std::set<uint32_t>& serials);

    // Observers are called on the GUI thread; the id removes one.
    int Observe(Observer observer);
    void Unobserve(int id);

    // Every terminal, in the order the model learned of it.
    const std::vector<CFleetTerminal>& Terminals() const { return m_terminals; }
    // Null when the terminal is not known.
    const CFleetTerminal* Find(uint32_t serial) const;
    // True from a store read's request until its result is in the model.
    bool IsReading() const { return m_reading != 0; }
    // False while a read is due or a change waits to be told.
    bool IsSettled() const { return m_reading == 0 && !m_noticeTimer.IsRunning(); }

private:
    struct CFixResult {
        uint32_t serial;
        int64_t time;
        double latitude;
        double longitude;
        double speedKmh;
    };

    CFleetTerminal& Entry(uint32_t serial);
    void Changed(uint32_t serial);
    // Asks the worker for the newest fixes of these terminals (all: of
    // every terminal with a fix table).
    void Read(const std::set<uint32_t>& serials, bool all);
    void ReadOnWorker(unsigned number);
    void Apply(const std::vector<CFixResult>& fixes);
    void OnNoticeTimer(wxTimerEvent& event);
    void OnPollTimer(wxTimerEvent& event);

    CClientDeviceCollection& m_registry;
    CFixStore* m_db = nullptr;
    std::vector<CFleetTerminal> m_terminals;
    std::unordered_map<uint32_t, size_t> m_places; // serial -> index in m_terminals
    std::set<uint32_t> m_changed;                  // not yet told to the observers
    std::map<int, Observer> m_observers;
    int m_nextObserver = 1;
    wxTimer m_noticeTimer;
    wxTimer m_pollTimer;
    unsigned m_reading = 0; // the newest read asked for; 0 when none is due

    // What the worker is to read next; a read replaced by a newer one
    // loses nothing, as the newer takes all that is wanted.
    std::mutex m_wantedMutex;
    std::set<uint32_t> m_wanted; // guarded by m_wantedMutex
    bool m_wantAll = false;      // guarded by m_wantedMutex

    // Last, so it ends first: no read calls back into a model going away.
    std::unique_ptr<CStoreReader> m_reader;
};
