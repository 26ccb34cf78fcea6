/*
 * Keeps one entry per terminal and merges into it what the registry, the alarm reads and the fix
 * store tell. Entry adds a serial not seen before, and Changed gathers serials until a one-shot
 * timer hands them to the observers as one set. A store read makes a round trip: Read notes the
 * wanted serials under the mutex and posts, ReadOnWorker takes them and queries, and CallAfter
 * brings the results back to the GUI thread, where Apply writes them. The worker thus never
 * touches the entries themselves.
 */
#include "views/FleetModel.h"

#include "server/ClientDeviceCollection.h"
#include "store/FixStore.h"
#include "store/TimeRanges.h"
#include "views/StoreReader.h"

#include <wx/time.h>

namespace {
constexpr double kKmhPerKnot = 1.852;
} // namespace

CFleetModel::CFleetModel(CClientDeviceCollection& registry)
    : m_registry(registry), m_noticeTimer(this), m_pollTimer(this) {
    Bind(wxEVT_TIMER, &CFleetModel::OnNoticeTimer, this, m_noticeTimer.GetId());
    Bind(wxEVT_TIMER, &CFleetModel::OnPollTimer, this, m_pollTimer.GetId());
}

CFleetModel::~CFleetModel() {
    // Ended before any member goes, because a read still running uses m_db, the wanted set and its
    // mutex.
    m_reader.reset();
}

void CFleetModel::SetDatabase(CFixStore* db, bool poll) {
    m_db = db;
    if (poll) {
        m_pollTimer.Start(kPollMs);
    } else {
        m_pollTimer.Stop();
    }
    // The empty set with all asks for every terminal. With a null db Read returns at once and the
    // entries keep the fixes they hold.
    Read({}, true);
}

const CFleetTerminal* CFleetModel::Find(uint32_t serial) const {
    const auto place = m_places.find(serial);
    return place == m_places.end() ? nullptr : &m_terminals[place->second];
}

CFleetTerminal& CFleetModel::Entry(uint32_t serial) {
    // emplace changes nothing for a known serial. For a new one the size before push_back is its
    // index: with three terminals the fourth gets 3. Entries are never removed, so indexes stay
    // valid, but a returned reference lasts only until the next terminal is added.
    const auto [place, added] = m_places.emplace(serial, m_terminals.size());
    if (added) {
        CFleetTerminal terminal;
        terminal.serial = serial;
        m_terminals.push_back(terminal);
        Changed(serial);
    }
    return m_terminals[place->second];
}

void CFleetModel::Changed(uint32_t serial) {
    m_changed.insert(serial);
    // A running timer is not started again, so steady changes cannot put the notice off: changes
    // at 0 and 200 ms are both told at 250 ms.
    if (!m_noticeTimer.IsRunning()) {
        m_noticeTimer.StartOnce(kNoticeDelayMs);
    }
}

void CFleetModel::RegistryChanged() {
    std::set<uint32_t> online;
    for (const CClientDeviceItem& item : m_registry.Snapshot()) {
        online.insert(item.m_serial);
        CFleetTerminal& terminal = Entry(item.m_serial);
        // A new entry starts offline, so it passes this test too; one already online passes only
        // with another firmware version.
        if (!terminal.online || terminal.fwVersion != item.m_fwVersion) {
            terminal.online = true;
            terminal.offlineSinceUs = 0;
            terminal.fwVersion = item.m_fwVersion;
            Changed(item.m_serial);
        }
    }
    const int64_t nowUs = wxGetUTCTimeUSec().GetValue();
    for (CFleetTerminal& terminal : m_terminals) {
        if (terminal.online && online.count(terminal.serial) == 0) {
            terminal.online = false;
            terminal.offlineSinceUs = nowUs;
            Changed(terminal.serial);
        }
    }
}

void CFleetModel::FixesStored(const std::vector<uint32_t>& serials) {
    Read(std::set<uint32_t>(serials.begin(), serials.end()), false);
}

void CFleetModel::SetAlarmSerials(const std::set<uint32_t>& serials) {
    // Entries are added first, so that the loop below also marks terminals known only by an alarm.
    for (uint32_t serial : serials) {
        Entry(serial);
    }
    for (CFleetTerminal& terminal : m_terminals) {
        const bool alarm = serials.count(terminal.serial) != 0;
        if (terminal.alarm != alarm) {
            terminal.alarm = alarm;
            Changed(terminal.serial);
        }
    }
}

int CFleetModel::Observe(Observer observer) {
    const int id = m_nextObserver++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void CFleetModel::Unobserve(int id) {
    m_observers.erase(id);
}

void CFleetModel::Read(const std::set<uint32_t>& serials, bool all) {
    if (m_db == nullptr || (serials.empty() && !all)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_wantedMutex);
        m_wanted.insert(serials.begin(), serials.end());
        // Joined with what is pending, so a request for a few serials never narrows a full read
        // still waiting.
        m_wantAll = m_wantAll || all;
    }
    if (m_reader == nullptr) {
        m_reader = std::make_unique<CStoreReader>();
    }
    // The reader ends before the model does, so this outlives every read.
    m_reading = m_reader->Post([this](unsigned number) { ReadOnWorker(number); });
}

void CFleetModel::ReadOnWorker(unsigned number) {
    std::set<uint32_t> serials;
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(m_wantedMutex);
        // Both are taken and reset in one locked step; the slow queries below run without the
        // lock, so Read on the GUI thread does not wait for them.
        serials.swap(m_wanted);
        std::swap(all, m_wantAll);
    }
    auto fixes = std::make_shared<std::vector<CFixResult>>();
    if (m_db->Open()) {
        if (all) {
            for (uint32_t serial : m_db->ListFixTableSerials()) {
                serials.insert(serial);
            }
        }
        std::vector<GpsFixView> rows;
        for (uint32_t serial : serials) {
            int64_t time = 0;
            // A terminal without a fix, or with a time that does not parse, gives no result and
            // its entry stays as it was.
            if (m_db->QueryNewestFixes(serial, 1, &rows) > 0 &&
                ParseUtcTime(rows.back().timeText, &time)) {
                const GpsFixView& fix = rows.back();
                fixes->push_back(
                    {serial, time, fix.latitude, fix.longitude, fix.velocity * kKmhPerKnot});
            }
        }
    }
    // Sent even when the store did not open, or m_reading would stay set. An older read's fixes
    // are applied too, but only the newest clears m_reading: with 5 asked for, the result of 4
    // leaves it at 5.
    CallAfter([this, number, fixes] {
        Apply(*fixes);
        if (number == m_reading) {
            m_reading = 0;
        }
    });
}

void CFleetModel::Apply(const std::vector<CFixResult>& fixes) {
    for (const CFixResult& fix : fixes) {
        CFleetTerminal& terminal = Entry(fix.serial);
        terminal.hasFix = true;
        terminal.fixTime = fix.time;
        terminal.latitude = fix.latitude;
        terminal.longitude = fix.longitude;
        terminal.speedKmh = fix.speedKmh;
        Changed(fix.serial);
    }
}

void CFleetModel::OnNoticeTimer(wxTimerEvent&) {
    std::set<uint32_t> changed;
    // Emptied before the calls, so changes an observer causes are gathered for the next notice.
    changed.swap(m_changed);
    // By id: an observer may stop observing (itself or another) while told.
    std::vector<int> ids;
    for (const auto& entry : m_observers) {
        ids.push_back(entry.first);
    }
    for (int id : ids) {
        const auto observer = m_observers.find(id);
        if (observer != m_observers.end()) {
            // A copy, so the function outlives its own removal from the map while it runs.
            Observer call = observer->second;
            call(changed);
        }
    }
}

void CFleetModel::OnPollTimer(wxTimerEvent&) {
    std::set<uint32_t> online;
    for (const CFleetTerminal& terminal : m_terminals) {
        if (terminal.online) {
            online.insert(terminal.serial);
        }
    }
    Read(online, false);
}
