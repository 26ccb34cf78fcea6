// Page "GPRS ": one of the terminal's six GPRS settings records.
#pragma once

#include "ConfPage.h"
#include "protocol/Records.h"

class wxTextCtrl;

class CGprsPage : public CConfPage {
public:
    explicit CGprsPage(wxWindow* parent);

    // Fills all of record; false when none is given.
    bool GetItems(xGprsCfg_t* record);
    // Shows record; false (nothing changed) when none is given.
    bool SetItems(const xGprsCfg_t* record);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;
    bool NeedsConfig() const override { return false; }
    // A write replaces the whole record: what the page shows must be the
    // cable terminal's own record first.
    bool NeedsGprsRecord() const override { return true; }

    wxTextCtrl* m_apn;
    wxTextCtrl* m_user;
    wxTextCtrl* m_password;
    wxTextCtrl* m_dns;
    wxTextCtrl* m_pin;
    wxTextCtrl* m_puk;
    wxTextCtrl* m_balanceCode;
    // The index (0 to 5) of the record shown.
    int16_t m_profileIndex = 0;
};
