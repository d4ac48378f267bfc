// Today's highs and lows from the history store as the shell's consumers want
// them: the MQTT state message's few values, and the lines of the window's
// "Today" panel in the owner's units (the same figures as the page's card).
#pragma once

#include "uMqttMessages.h"

#include <cstdint>
#include <string>
#include <vector>

class THistoryKeeper;
class TSettings;

// False while there is no history store.
bool TodayForMqtt(THistoryKeeper* keeper, int64_t nowUtc, TMqttToday& out);

struct TTodayLine {
    std::string Caption;
    std::string High, HighTime; // empty where the value has no high
    std::string Low, LowTime;
};
// The lines of the period's highs and lows (today when none is named); empty
// while there is no history store.
std::vector<TTodayLine> TodayLines(THistoryKeeper* keeper, int64_t nowUtc, const TSettings& settings);
