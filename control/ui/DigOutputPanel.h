// Page "Relays ": the terminal's four relay outputs, their reported state
// on four lamps and the state to set on four check boxes.
#pragma once

#include "ConfPage.h"

class CLedIndicator;
class wxCheckBox;

class CDigOutputPanel : public CConfPage {
public:
    static constexpr int kRelays = 4;

    explicit CDigOutputPanel(wxWindow* parent);

    // Shows a relay report (bit 0 = relay 1) and makes the boxes ready.
    void SetLeds(unsigned bits);
    // Disables the boxes while a relay write waits for its report.
    void SetWaiting(bool waiting);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    // Sends the checked boxes; true when the link took the write.
    bool ApplyRelays(CTerminalLink& link, uint32_t serial);
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;
    bool NeedsConfig() const override { return false; }

    CLedIndicator* m_leds[kRelays];
    wxCheckBox* m_boxes[kRelays];

private:
    void OnCheck(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
