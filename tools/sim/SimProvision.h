// Adds the simulated terminals' credentials to the station's list with the
// kovrin_terminals tool, or says how to when the tool is not there.
#pragma once

#include "tools/sim/SimOptions.h"

#include <string>

// The kovrin_terminals program next to this executable, or "" when absent.
std::string FindTerminalsTool();
// Runs "<tool> add SERIAL" for every terminal with the pass phrase on its
// standard input (never on a command line). Returns the number of failures;
// progress and failures are written to out.
int ProvisionTerminals(const CSimOptions& options, const std::string& tool, std::string& out);
// The commands to run by hand when the tool is missing.
std::string ProvisionCommands(const CSimOptions& options, const std::string& toolPath);
