#include "uAlarmForm.h"

#include "uSettings.h"
#include "uStrUtils.h"

#include <algorithm>
#include <cmath>

TAlarmForm FillAlarms(const TSettings& s) {
    TAlarmForm f;
    for (const TAlarmDef& d : AlarmDefs()) {
        TAlarmFormRow r;
        r.Id = d.Id;
        r.Enabled = s.*d.Enabled;
        r.Threshold = d.Threshold ? s.*d.Threshold : 0;
        r.Clear = d.Clear ? s.*d.Clear : 0;
        r.Duration = d.Duration ? s.*d.Duration : 0;
        r.Latch = s.*d.Latch;
        r.Mail = s.*d.Mail;
        r.Run = s.*d.Run;
        f.Rows.push_back(r);
    }
    f.MailHost = s.MailHost;
    f.MailPort = s.MailPort;
    f.MailSecurity = s.MailSecurity <= 2 ? s.MailSecurity : 1;
    f.MailCaFile = s.MailCaFile;
    f.MailUser = s.MailUser;
    f.MailPassword = s.MailPassword;
    f.MailFrom = s.MailFrom;
    f.MailTo = s.MailTo;
    f.RunProgram = s.RunProgram;
    f.RunTimeout = s.RunTimeout;
    return f;
}

void StoreAlarms(const TAlarmForm& f, TSettings& s) {
    for (const TAlarmFormRow& r : f.Rows) {
        if (static_cast<size_t>(r.Id) >= kAlarmCount)
            continue;
        const TAlarmDef& d = AlarmDefOf(r.Id);
        s.*d.Enabled = r.Enabled;
        if (d.Threshold && std::isfinite(r.Threshold))
            s.*d.Threshold = r.Threshold;
        if (d.Clear && std::isfinite(r.Clear))
            s.*d.Clear = std::max(0.0, r.Clear);
        if (d.Duration)
            s.*d.Duration = std::clamp<int32_t>(r.Duration, 0, kAlarmLongestDuration);
        s.*d.Latch = std::clamp<int32_t>(r.Latch, 0, kAlarmLongestLatch);
        s.*d.Mail = r.Mail;
        s.*d.Run = r.Run;
    }
    s.MailHost = TrimStr(f.MailHost);
    s.MailPort = std::clamp<int32_t>(f.MailPort, 1, 65535);
    s.MailSecurity = f.MailSecurity >= 0 && f.MailSecurity <= 2 ? static_cast<uint8_t>(f.MailSecurity) : 1;
    s.MailCaFile = TrimStr(f.MailCaFile);
    s.MailUser = TrimStr(f.MailUser);
    s.MailPassword = f.MailPassword; // a password may well begin or end with a blank
    s.MailFrom = TrimStr(f.MailFrom);
    s.MailTo = TrimStr(f.MailTo);
    s.RunProgram = TrimStr(f.RunProgram);
    s.RunTimeout = std::clamp<int32_t>(f.RunTimeout, 1, kAlarmLongestTimeout);
}
