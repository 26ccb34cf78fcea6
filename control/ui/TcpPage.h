// Page "TCP/IP ": where the terminal connects to and how often it reports.
#pragma once

#include "ConfPage.h"
#include "protocol/Records.h"

class wxTextCtrl;

class CTcpPage : public CConfPage {
public:
    explicit CTcpPage(wxWindow* parent);

    // Fills the page's six fields; the other bytes stay as they are.
    void GetItems(xDevCfg_t* record);
    bool SetItems(const xDevCfg_t* record);

    void OnRefresh(CTerminalLink& link, uint32_t serial) override;
    // Over the terminal link only the four numbers change: the terminal
    // keeps its server name and pass phrase. Over the cable all six are
    // written.
    void OnApply(CTerminalLink& link, uint32_t serial, const CKeptConfig& kept) override;
    void Clear() override;

    wxTextCtrl* m_serverName;
    wxTextCtrl* m_passPhrase;
    wxTextCtrl* m_tcpPort;
    wxTextCtrl* m_minFixes;
    wxTextCtrl* m_sendInterval;
    wxTextCtrl* m_keepAlive;
};
