/*
 * Shows stored alarms and sends acknowledgements back without making the window wait for the
 * store. Reload posts a job with copies of the queued acknowledgements and proxy alarms; the job
 * writes them, reads the newest rows and the count, and returns to the window's thread through
 * CallAfter. There Show fills the list and calls the handlers. Acknowledging alters the rows and
 * the count at once, queues an id range and calls Reload. An answer is taken only if its number is
 * still m_pending, so a queue shrinks only for the newest read.
 */
#include "views/AlarmsPage.h"

#include "store/AlarmText.h"
#include "views/StoreReader.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/time.h>

#include <algorithm>

namespace {
// Used as column indexes by ShowRow, so the order must match the AppendColumn calls in the
// constructor.
enum AlarmsColumn {
    kTimeColumn,
    kTerminalColumn,
    kInputsColumn,
    kInput1Column,
    kInput2Column,
    kInput4Column,
    kSupplyColumn,
    kAcknowledgedColumn
};

wxString Text(const std::string& text) {
    return wxString::FromUTF8(text.c_str());
}

// In one transaction of the worker's own: in proxy mode no fix writer writes.
bool KeepAlarms(CFixStore& db, const std::vector<InputAlarm>& alarms) {
    // Filled by AppendAlarms but not examined: an alarm skipped as already stored still counts as
    // kept.
    int stored = 0;
    if (!db.BeginWrite()) {
        return false;
    }
    // A failed append or commit undoes the whole batch, so the caller can offer the same alarms
    // again.
    if (!db.AppendAlarms(alarms.data(), static_cast<int>(alarms.size()), &stored) ||
        !db.CommitWrite()) {
        db.RollbackWrite();
        return false;
    }
    return true;
}
} // namespace

CAlarmsPage::CAlarmsPage(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxSUNKEN_BORDER, wxDefaultValidator,
                            "alarmList");
    m_list->AppendColumn(_("Time (UTC)"), wxLIST_FORMAT_LEFT, 190);
    m_list->AppendColumn(_("Terminal"), wxLIST_FORMAT_LEFT, 70);
    m_list->AppendColumn(_("Inputs"), wxLIST_FORMAT_LEFT, 120);
    m_list->AppendColumn(_("Input 1"), wxLIST_FORMAT_RIGHT, 60);
    m_list->AppendColumn(_("Input 2"), wxLIST_FORMAT_RIGHT, 70);
    m_list->AppendColumn(_("Input 4"), wxLIST_FORMAT_RIGHT, 70);
    m_list->AppendColumn(_("Supply"), wxLIST_FORMAT_RIGHT, 70);
    m_list->AppendColumn(_("Acknowledged"), wxLIST_FORMAT_LEFT, 220);
    m_acknowledge = new wxButton(this, wxID_ANY, _("&Acknowledge"));
    m_acknowledgeAll = new wxButton(this, wxID_ANY, _("Acknowledge a&ll"));
    m_acknowledge->Bind(wxEVT_BUTTON, &CAlarmsPage::OnAcknowledge, this);
    m_acknowledgeAll->Bind(wxEVT_BUTTON, &CAlarmsPage::OnAcknowledgeAll, this);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_acknowledge, 0, wxRIGHT, 5);
    buttons->Add(m_acknowledgeAll, 0);
    auto* vertical = new wxBoxSizer(wxVERTICAL);
    vertical->Add(m_list, 1, wxEXPAND | wxALL, 5);
    vertical->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    SetSizer(vertical);
}

// Defined here because the header only declares CStoreReader, and deleting it through the
// unique_ptr needs the full type.
CAlarmsPage::~CAlarmsPage() {
    // No read may call back into the page once it is going.
    m_reader.reset();
}

void CAlarmsPage::SetDatabase(CFixStore* db) {
    m_db = db;
    Reload();
}

void CAlarmsPage::Reload() {
    // Without a store nothing is lost: queued alarms stay in m_toKeep until SetDatabase calls this
    // again.
    if (m_db == nullptr) {
        return;
    }
    if (m_reader == nullptr) {
        m_reader = std::make_unique<CStoreReader>();
    }
    // The reader ends before the page does, so this outlives every read.
    m_pending = m_reader->Post([this, db = m_db, acks = m_acks, keep = m_toKeep,
                                who = m_operator](unsigned number) {
        bool acksStored = db->Open();
        // Writing comes before the queries below, so the rows and the count read already include
        // it.
        const bool kept = acksStored && (keep.empty() || KeepAlarms(*db, keep));
        const int64_t nowUs = wxGetUTCTimeUSec().GetValue();
        for (const CAckRange& ack : acks) {
            // After the first failure the remaining ranges are not tried. The whole queue then
            // stays, and ranges that did succeed are sent again with the next read.
            acksStored = acksStored && db->AcknowledgeAlarms(ack.first, ack.last, who, nowUs);
        }
        auto rows = std::make_shared<std::vector<StoredAlarm>>();
        const int found = db->QueryNewestAlarms(kRows, rows.get());
        const int64_t count = db->CountUnacknowledgedAlarms();
        CallAfter([this, number, acksStored, taken = acks.size(), kept, keptCount = keep.size(),
                   found, rows, count] {
            // A newer read has been asked for. It carries the same queued entries, so this answer
            // may neither erase them nor show its older rows.
            if (number != m_pending) {
                return;
            }
            m_pending = 0;
            if (kept) {
                // New entries go to the back and outdated answers erase nothing, so the first
                // keptCount entries are exactly those this job carried.
                m_toKeep.erase(m_toKeep.begin(), m_toKeep.begin() + static_cast<long>(keptCount));
            }
            if (acksStored) {
                m_acks.erase(m_acks.begin(), m_acks.begin() + static_cast<long>(taken));
            }
            // A negative result means the query failed; the rows shown before then stay.
            if (found >= 0 && count >= 0) {
                Show(std::move(*rows), count);
            }
        });
    });
}

void CAlarmsPage::Keep(const std::vector<InputAlarm>& alarms) {
    m_toKeep.insert(m_toKeep.end(), alarms.begin(), alarms.end());
    Reload();
}

void CAlarmsPage::Show(std::vector<StoredAlarm> rows, int64_t count) {
    // The first read moves m_newestId from -1 to at least 0, even with an empty store, so an alarm
    // with id 1 arriving later is announced as new.
    const bool first = m_newestId < 0;
    const int64_t seen = m_newestId;
    m_rows = std::move(rows);
    m_newestId = std::max<int64_t>(m_newestId, m_rows.empty() ? 0 : m_rows.front().id);
    // Acknowledgements still on their way stay shown as made.
    for (const CAckRange& ack : m_acks) {
        for (StoredAlarm& alarm : m_rows) {
            // Setting the flag also keeps an overlapping range from counting the row twice: a
            // count of 5 with two rows covered here becomes 3.
            if (!alarm.acknowledged && alarm.id >= ack.first && alarm.id <= ack.last) {
                alarm.acknowledged = true;
                alarm.ackedBy = m_operator;
                --count;
            }
        }
    }
    m_list->Freeze();
    m_list->DeleteAllItems();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_list->InsertItem(static_cast<long>(i), wxString());
        ShowRow(static_cast<long>(i), m_rows[i]);
    }
    m_list->Thaw();
    // Acknowledging has already lowered m_count and told the handler, so a read that confirms the
    // same count does not call it again.
    const bool countChanged = count != m_count;
    m_count = std::max<int64_t>(count, 0);
    if (!first && m_onNewAlarms) {
        std::vector<StoredAlarm> fresh;
        // Walks from the oldest row up. With 40 seen and rows 43, 42, 41, 40, the handler gets 41,
        // 42, 43, less those acknowledged meanwhile.
        for (auto alarm = m_rows.rbegin(); alarm != m_rows.rend(); ++alarm) {
            if (alarm->id > seen && !alarm->acknowledged) {
                fresh.push_back(*alarm);
            }
        }
        if (!fresh.empty()) {
            m_onNewAlarms(fresh);
        }
    }
    // The first read reports its count even when it equals the initial 0, so the listener starts
    // from a known value.
    if ((first || countChanged) && m_onCountChanged) {
        m_onCountChanged(m_count);
    }
    RowsChanged();
}

void CAlarmsPage::RowsChanged() {
    if (m_onRowsChanged) {
        m_onRowsChanged();
    }
}

std::set<uint32_t> CAlarmsPage::UnacknowledgedSerials() const {
    std::set<uint32_t> serials;
    for (const StoredAlarm& alarm : m_rows) {
        if (!alarm.acknowledged) {
            serials.insert(alarm.serial);
        }
    }
    return serials;
}

void CAlarmsPage::ShowRow(long row, const StoredAlarm& alarm) {
    char serial[16];
    // Pads to at least six digits: 42 becomes 000042. The largest 32-bit serial has ten digits and
    // still fits the buffer.
    std::snprintf(serial, sizeof serial, "%06u", alarm.serial);
    m_list->SetItem(row, kTimeColumn, Text(AlarmWhenText(alarm)));
    m_list->SetItem(row, kTerminalColumn, serial);
    m_list->SetItem(row, kInputsColumn,
                    Text(ChangedInputsText(alarm.digInputs, alarm.previousDigInputs)));
    m_list->SetItem(row, kInput1Column, wxString::Format("%u", alarm.input1));
    m_list->SetItem(row, kInput2Column, Text(VoltsText(alarm.input2)));
    m_list->SetItem(row, kInput4Column, Text(VoltsText(alarm.input4)));
    m_list->SetItem(row, kSupplyColumn, Text(VoltsText(alarm.supplyMv)));
    if (alarm.acknowledged) {
        // A row acknowledged on the page has no time text until it is read back, so the comma is
        // left out and the name stands alone.
        m_list->SetItem(
            row, kAcknowledgedColumn,
            Text(alarm.ackedBy + (alarm.ackedAtText.empty() ? "" : ", ") + alarm.ackedAtText));
    }
    wxFont font = m_list->GetFont();
    // Set in both cases because Acknowledge redraws an existing row, whose bold font has to be
    // taken back.
    font.SetWeight(alarm.acknowledged ? wxFONTWEIGHT_NORMAL : wxFONTWEIGHT_BOLD);
    m_list->SetItemFont(row, font);
}

void CAlarmsPage::Acknowledge(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || m_rows[row].acknowledged) {
        return;
    }
    const int64_t id = m_rows[row].id;
    // A single alarm is queued as a range whose ends are equal.
    m_acks.push_back({id, id});
    m_rows[row].acknowledged = true;
    m_rows[row].ackedBy = m_operator;
    ShowRow(row, m_rows[row]);
    m_count = std::max<int64_t>(m_count - 1, 0);
    if (m_onCountChanged) {
        m_onCountChanged(m_count);
    }
    RowsChanged();
    // Comes after the range is queued, since the job copies m_acks when it is posted.
    Reload();
}

void CAlarmsPage::AcknowledgeAll() {
    // Covers both -1, nothing read yet, and 0, a store without alarms.
    if (m_newestId <= 0) {
        return;
    }
    // Starting at 0 takes in unacknowledged alarms older than the rows shown, which is why the
    // count below goes straight to 0. With 350 the newest, alarm 351 stays open.
    m_acks.push_back({0, m_newestId});
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].acknowledged) {
            m_rows[i].acknowledged = true;
            m_rows[i].ackedBy = m_operator;
            ShowRow(static_cast<long>(i), m_rows[i]);
        }
    }
    m_count = 0;
    if (m_onCountChanged) {
        m_onCountChanged(m_count);
    }
    RowsChanged();
    Reload();
}

void CAlarmsPage::OnAcknowledge(wxCommandEvent&) {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row >= 0) {
        Acknowledge(static_cast<int>(row));
    }
}

void CAlarmsPage::OnAcknowledgeAll(wxCommandEvent&) {
    AcknowledgeAll();
}
