// Page "Alerts": the alarm settings of the terminal's digital and analog
// inputs.
#pragma once

#include "ConfPage.h"
#include "protocol/Records.h"

class wxCheckBox;
class wxTextCtrl;

class CIOPage : public CConfPage {
public:
    static constexpr int kDigitalInputs = 4;

    explicit CIOPage(wxWindow* parent);

    // Fills the masks, the sampling period and the thresholds; the other
    // bytes stay as they are. A threshold that is not a number counts as 0
    // and is reported once, after all four are read.
    void GetItems(xDevCfg_t* record);
    bool SetItems(const xDevCfg_t* record);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;

    wxCheckBox* m_enable[kDigitalInputs];
    wxCheckBox* m_alarmEnable[kDigitalInputs];
    wxTextCtrl* m_an1High;
    wxTextCtrl* m_an2High;
    wxTextCtrl* m_an1Low;
    wxTextCtrl* m_an2Low;
    wxTextCtrl* m_samplingPeriod;

private:
    // The threshold of field in millivolts; true in *truncated when the
    // text was not a number.
    static uint16_t ReadThreshold(wxTextCtrl* field, bool* truncated);
};
