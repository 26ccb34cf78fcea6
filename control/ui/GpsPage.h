// Page "GPS": the terminal's GPS fix decimation.
#pragma once

#include "ConfPage.h"
#include "protocol/Records.h"

class wxTextCtrl;

class CGpsPage : public CConfPage {
public:
    explicit CGpsPage(wxWindow* parent);

    // Fills the decimation; the other bytes stay as they are.
    void GetItems(xDevCfg_t* record);
    bool SetItems(const xDevCfg_t* record);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;

    wxTextCtrl* m_decimation;
};
