// Page "RS485 ": the speed and character format of the terminal's RS485
// port, chosen from four fixed entries.
#pragma once

#include "ConfPage.h"
#include "protocol/Records.h"

class wxChoice;

class CRs485Page : public CConfPage {
public:
    struct CEntry {
        const char* text;
        uint32_t baud;
        int dataBits;
        int stopBits;
        char parity;
    };
    static const CEntry kEntries[4];

    explicit CRs485Page(wxWindow* parent);

    // Selects the entry of the record's speed and data bits; any other
    // record leaves the selection as it is.
    bool SetItems(const xDevCfg_t* record);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    // Writes the selected entry; with none selected nothing is sent.
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;
    bool NeedsConfig() const override { return false; }

    wxChoice* m_portConfig;
};
