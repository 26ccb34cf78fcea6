// How an input alarm reads for the operator: which digital inputs changed,
// voltages in volts, the terminal's serial number.
#pragma once

#include "store/FixStore.h"

#include <string>

// The inputs (1 to 4) whose state differs from the terminal's alarm before,
// "1 on, 3 off"; "no change" when none did. Without an alarm before, the
// inputs that are on ("2 on"), or "all off".
std::string ChangedInputsText(unsigned digInputs, int previousDigInputs);
// Millivolts as volts with three decimals: 12345 -> "12.345 V".
std::string VoltsText(unsigned millivolts);
// The alarm's time (UTC), or its arrival when the terminal did not know it.
std::string AlarmWhenText(const StoredAlarm& alarm);
// A notification's title naming the terminal, and its text naming the inputs.
std::string AlarmTitle(const StoredAlarm& alarm);
std::string AlarmDetails(const StoredAlarm& alarm);
