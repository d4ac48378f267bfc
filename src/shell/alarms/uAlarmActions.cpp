#include "uAlarmActions.h"

#include "uAlarms.h"
#include "uDiagnostic.h"
#include "uHelperPrograms.h"
#include "uMailSender.h"
#include "uMqttMessages.h"
#include "uProcessRunner.h"
#include "uSettings.h"
#include "uStrUtils.h"

#include <algorithm>

TAlarmActions::TAlarmActions(TSettings& settings)
    : mSettings(settings), mAlive(std::make_shared<bool>(true)), mUnderWay(std::make_shared<int>(0)) {}

TAlarmActions::~TAlarmActions() {
    *mAlive = false;
    for (uint32_t id : mWatches)
        TProcesses::Runner().CancelWatch(id);
}

std::vector<std::string> TAlarmActions::Recipients() const {
    std::vector<std::string> out;
    std::string current;
    for (char ch : mSettings.MailTo + ",") {
        if (ch == ',' || ch == ';') {
            current = TrimStr(current);
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    return out;
}

TMailServer TAlarmActions::MailServerOf() const {
    TMailServer server;
    server.Host = TrimStr(mSettings.MailHost);
    server.Port = mSettings.MailPort;
    server.Security = mSettings.MailSecurity <= 2 ? static_cast<TMailSecurity>(mSettings.MailSecurity)
                                                  : TMailSecurity::StartTls;
    server.User = TrimStr(mSettings.MailUser);
    server.Password = mSettings.MailPassword;
    server.CaFile = TrimStr(mSettings.MailCaFile);
    return server;
}

void TAlarmActions::Mail(const std::string& subject, const std::string& body) {
    TMailMessage message;
    message.From = TrimStr(mSettings.MailFrom);
    message.To = Recipients();
    message.Subject = subject;
    message.Body = body;
    const TMailServer server = MailServerOf();
    if (server.Host.empty() || message.To.empty() || message.From.empty()) {
        LogNotify(TDiagnosticLevel::Warning,
                  "Alarm e-mail not sent: set the mail server, the sender and the recipients in Alarms...");
        return;
    }
    const std::string to = mSettings.MailTo;
    auto alive = mAlive;
    auto underWay = mUnderWay;
    const bool queued = TMail::Sender().Send(server, message, [alive, underWay, to](const TMailResult& r) {
        --*underWay;
        if (!*alive)
            return;
        if (r.Sent)
            LogNotify(TDiagnosticLevel::Info, "Alarm e-mail sent to " + to);
        else
            LogNotify(TDiagnosticLevel::Warning, "Alarm e-mail to " + to + " not sent after " +
                                                     std::to_string(r.Attempts) + " tries: " + r.Error);
    });
    if (queued)
        ++*mUnderWay;
    else
        LogNotify(TDiagnosticLevel::Warning,
                  "Alarm e-mail to " + to + " dropped: too many e-mails are waiting");
}

void TAlarmActions::Run(const std::string& name, const std::string& state, const std::string& value) {
    const std::string setting = TrimStr(mSettings.RunProgram);
    if (setting.empty())
        return;
    const std::string program = ResolveProgramSetting(setting);
    if (program.empty()) {
        LogNotify(TDiagnosticLevel::Warning, "The alarm program " + setting + " cannot be found");
        return;
    }
    const int32_t timeout = std::clamp<int32_t>(mSettings.RunTimeout, 1, 3600);
    auto alive = mAlive;
    // The id is known only once StartWatched returns; the end never comes from inside it.
    auto id = std::make_shared<uint32_t>(0);
    *id = TProcesses::Runner().StartWatched(
        program, {name, state, value}, std::string(), TShowMode::Hidden,
        static_cast<uint32_t>(timeout) * 1000, [this, alive, id, program, timeout](const TProcessEnd& end) {
            if (!*alive)
                return;
            std::erase(mWatches, *id);
            if (!end.Finished)
                LogNotify(TDiagnosticLevel::Warning, "The alarm program " + program +
                                                         " is still running after " +
                                                         std::to_string(timeout) + " s");
        });
    if (*id == 0)
        LogNotify(TDiagnosticLevel::Warning, "The alarm program " + program + " cannot be started");
    else
        mWatches.push_back(*id);
}

std::string TAlarmActions::MailBody(const TAlarms& alarms, const TAlarmEvent& e) const {
    const TAlarmDef& def = AlarmDefOf(e.Id);
    std::string body;
    if (e.Test)
        body += "This is a test message of the alarms of " + alarms.StationName() + ".\n\n";
    body += "Alarm: " + std::string(def.Name) + (e.Detail.empty() ? "" : " (" + e.Detail + ")") + "\n";
    body += "State: " + std::string(e.Active ? "tripped" : "cleared") + "\n";
    body += "Value: " + alarms.ValueText(e.Id, e.Value) + "\n";
    if (def.Threshold)
        body += "Threshold: " + std::string(def.Above ? "at or above " : "at or below ") +
                alarms.ValueText(e.Id, e.Threshold) + "\n";
    body += "Station: " + alarms.StationName() + "\n";
    body += "Time: " + mqtt::IsoUtc(e.Utc) + "\n";
    return body;
}
