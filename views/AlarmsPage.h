// The "Alarms" page: the newest input alarms of all terminals, newest first,
// those no one has acknowledged in bold. The operator acknowledges one or
// all; the acknowledgement is stored with the operator's user name and the
// time, so a restart does not raise the alarm again. Every store access
// runs on a worker (CStoreReader): the page asks again when the fix writer
// reports stored alarms.
#pragma once

#include "store/FixStore.h"

#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CStoreReader;
class wxButton;
class wxListCtrl;
class wxListEvent;

class CAlarmsPage : public wxPanel {
public:
    // Rows the page shows at most.
    static constexpr int kRows = 200;

    // Alarms stored since the page's first read (not those of before a
    // restart), oldest first.
    using NewAlarms = std::function<void(const std::vector<StoredAlarm>& alarms)>;
    // The count of unacknowledged alarms changed.
    using CountChanged = std::function<void(int64_t count)>;

    CAlarmsPage(wxWindow* parent, wxWindowID id);
    ~CAlarmsPage() override;

    // The station's store; the page reads it once it is set, opening it
    // on the worker when needed.
    void SetDatabase(CFixStore* db);
    // The name acknowledgements are stored with (the operator's user name).
    void SetOperator(const std::string& who) { m_operator = who; }
    void OnNewAlarms(NewAlarms handler) { m_onNewAlarms = std::move(handler); }
    void OnCountChanged(CountChanged handler) { m_onCountChanged = std::move(handler); }
    // The rows shown changed (a read came back, the operator acknowledged).
    void OnRowsChanged(std::function<void()> handler) { m_onRowsChanged = std::move(handler); }

    // Reads the newest alarms and the count again (alarms were stored).
    void Reload();
    // Alarms a proxy server stored and reported: without a fix writer of its
    // own (proxy mode) the station keeps them in its store, then shows them.
    // One it has already (a store shared with the proxy) is skipped.
    void Keep(const std::vector<InputAlarm>& alarms);
    // Acknowledges the alarm in the row, or every alarm up to the newest
    // shown (not those stored since); shown at once, stored on the worker.
    void Acknowledge(int row);
    void AcknowledgeAll();

    // What the page shows now.
    const std::vector<StoredAlarm>& Rows() const { return m_rows; }
    int64_t UnacknowledgedCount() const { return m_count; }
    // The terminals of the unacknowledged rows shown (of the newest kRows).
    std::set<uint32_t> UnacknowledgedSerials() const;
    // True from a read's start until its result is shown.
    bool IsLoading() const { return m_pending != 0; }
    wxListCtrl* List() const { return m_list; }

private:
    struct CAckRange {
        int64_t first;
        int64_t last;
    };

    void Show(std::vector<StoredAlarm> rows, int64_t count);
    void RowsChanged();
    void ShowRow(long row, const StoredAlarm& alarm);
    void OnAcknowledge(wxCommandEvent& event);
    void OnAcknowledgeAll(wxCommandEvent& event);

    CFixStore* m_db = nullptr;
    std::unique_ptr<CStoreReader> m_reader;
    std::string m_operator;
    NewAlarms m_onNewAlarms;
    CountChanged m_onCountChanged;
    std::function<void()> m_onRowsChanged;
    wxListCtrl* m_list = nullptr;
    wxButton* m_acknowledge = nullptr;
    wxButton* m_acknowledgeAll = nullptr;
    std::vector<StoredAlarm> m_rows;
    int64_t m_count = 0;
    // Acknowledgements not yet known stored: every read takes them along,
    // so one whose read was replaced by a newer is stored by that one.
    std::vector<CAckRange> m_acks;
    // Likewise alarms from the proxy link not yet known stored.
    std::vector<InputAlarm> m_toKeep;
    unsigned m_pending = 0;  // the newest read asked for; 0 when none runs
    int64_t m_newestId = -1; // the newest alarm read so far; -1 before the first read
};
