// What the "Alarms" dialog shows and stores, apart from drawing: one row per alarm
// (switch, threshold, clear distance, duration, latch, e-mail, program) and the e-mail
// server and program, filled from the settings and stored back after checks.
#pragma once

#include "uAlarmRules.h"

#include <cstdint>
#include <string>
#include <vector>

class TSettings;

struct TAlarmFormRow {
    TAlarmId Id = TAlarmId::DataStopped;
    bool Enabled = false;
    double Threshold = 0; // unused where the alarm has none (so for Clear and Duration)
    double Clear = 0;
    int32_t Duration = 0; // seconds
    int32_t Latch = 0;    // minutes
    bool Mail = false;
    bool Run = false;
};

struct TAlarmForm {
    std::vector<TAlarmFormRow> Rows; // in table order
    std::string MailHost;
    int32_t MailPort = 587;
    int32_t MailSecurity = 1; // 0 none, 1 STARTTLS, 2 TLS
    std::string MailCaFile;
    std::string MailUser;
    std::string MailPassword;
    std::string MailFrom;
    std::string MailTo;
    std::string RunProgram;
    int32_t RunTimeout = 30;
};

TAlarmForm FillAlarms(const TSettings& s);
// Stores the form: blanks around the texts dropped (not around the password), numbers
// kept in their ranges, an unknown security means STARTTLS.
void StoreAlarms(const TAlarmForm& f, TSettings& s);

constexpr int32_t kAlarmLongestDuration = 86400; // seconds
constexpr int32_t kAlarmLongestLatch = 10080;    // minutes (a week)
constexpr int32_t kAlarmLongestTimeout = 3600;   // seconds
