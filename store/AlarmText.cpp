/*
 * Builds the short texts an operator reads for an input alarm. AlarmDetails joins the inputs text
 * and the supply voltage, while title and time stand alone. Nothing is kept between calls.
 */
#include "store/AlarmText.h"

#include <cstdio>

namespace {
constexpr int kDigitalInputs = 4;

// bits picks the inputs to list, states says how each one stands.
std::string InputList(unsigned bits, unsigned states) {
    std::string text;
    for (int input = 0; input < kDigitalInputs; ++input) {
        const unsigned bit = 1u << input;
        if ((bits & bit) == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(input + 1) + ((states & bit) != 0 ? " on" : " off");
    }
    return text;
}
} // namespace

std::string ChangedInputsText(unsigned digInputs, int previousDigInputs) {
    if (previousDigInputs < 0) {
        const std::string on = InputList(digInputs, digInputs);
        return on.empty() ? "all off" : on;
    }
    // XOR leaves the inputs that differ: 0b0011 after 0b0110 gives 0b0101, read as "1 on, 3 off".
    const std::string changed =
        InputList(digInputs ^ static_cast<unsigned>(previousDigInputs), digInputs);
    return changed.empty() ? "no change" : changed;
}

std::string VoltsText(unsigned millivolts) {
    char text[32];
    // The padding keeps the remainder's zeros: 12045 splits into 12 and 45 and must read "12.045
    // V".
    std::snprintf(text, sizeof text, "%u.%03u V", millivolts / 1000, millivolts % 1000);
    return text;
}

std::string AlarmWhenText(const StoredAlarm& alarm) {
    if (!alarm.timeText.empty()) {
        return alarm.timeText;
    }
    return "unknown (arrived " + alarm.arrivalText + ")";
}

std::string AlarmTitle(const StoredAlarm& alarm) {
    char text[48];
    std::snprintf(text, sizeof text, "Input alarm: terminal %06u", alarm.serial);
    return text;
}

std::string AlarmDetails(const StoredAlarm& alarm) {
    return "Inputs: " + ChangedInputsText(alarm.digInputs, alarm.previousDigInputs) + "; supply " +
           VoltsText(alarm.supplyMv);
}
