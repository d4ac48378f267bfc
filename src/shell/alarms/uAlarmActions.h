// What an alarm does beyond the log and the window: an e-mail through the owner's SMTP
// server (handed to the mail seam, which sends off the main thread with a bounded queue
// and retries) and the owner's program, started with the alarm's key, state and value as
// three separate arguments and watched for its time-out. Neither ever waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TAlarms;
class TSettings;
struct TAlarmEvent;
struct TMailServer;

class TAlarmActions {
public:
    explicit TAlarmActions(TSettings& settings);
    ~TAlarmActions();
    TAlarmActions(const TAlarmActions&) = delete;
    TAlarmActions& operator=(const TAlarmActions&) = delete;

    // Queues an e-mail to MailTo; a Warning when no server is set up or the queue is full,
    // one Warning when every try failed.
    void Mail(const std::string& subject, const std::string& body);
    // Starts RunProgram with the three arguments; a Warning when it cannot be started or
    // is still running after RunTimeout seconds (it is left running).
    void Run(const std::string& name, const std::string& state, const std::string& value);

    // The text of an alarm's e-mail: alarm, state, value, threshold, station and time.
    std::string MailBody(const TAlarms& alarms, const TAlarmEvent& e) const;
    // The server as the settings name it.
    TMailServer MailServerOf() const;
    // MailTo split at commas and semicolons, blanks dropped.
    std::vector<std::string> Recipients() const;

    // E-mails handed on whose result has not come back.
    int MailsUnderWay() const { return *mUnderWay; }

private:
    TSettings& mSettings;
    // Shared with the callbacks, which may come after this object is gone.
    std::shared_ptr<bool> mAlive;
    std::shared_ptr<int> mUnderWay;
    std::vector<uint32_t> mWatches;
};
