// The texts the terminal list shows of a fleet terminal.
#pragma once

#include "views/FleetModel.h"

#include <wx/string.h>

#include <cstdint>

// How long ago, in the largest whole unit: "12 s", "5 min", "3 h", "2 d";
// a time ahead of now (a terminal's clock) reads "0 s".
wxString AgeText(int64_t seconds);
// "alarm", "online", "offline since 10:42:13" (local time; with the date
// when not today), "offline" when the station has not seen it leave.
wxString StateText(const CFleetTerminal& terminal);
// The newest fix's age, speed ("36 km/h") and position ("52.22970, 21.01220");
// empty without a fix.
wxString FixAgeText(const CFleetTerminal& terminal, int64_t nowSeconds);
wxString SpeedText(const CFleetTerminal& terminal);
wxString PositionText(const CFleetTerminal& terminal);
// "1.2.3"; empty when not known.
wxString FirmwareText(const CFleetTerminal& terminal);
