/*
 * Connects TAlarms to the shell through callbacks, so that the alarm code needs no knowledge of
 * uploaders or MQTT. Packets come in through a loop observer, the probes are lambdas the alarms
 * call when they need an answer, and trips and clears go out through observers to the status bar
 * and to MQTT. The lambdas hold references, so the shell, the alarms and the settings must outlive
 * them.
 */
#include "uAlarmWiring.h"

#include "uAlarms.h"
#include "uAprsDispatch.h"
#include "uConsoleSetup.h"
#include "uDataFolder.h"
#include "uDbDelivery.h"
#include "uHistoryKeeper.h"
#include "uMqttPublisher.h"
#include "uSettings.h"
#include "uShell.h"
#include "uUploadDriver.h"
#include "uUploaders.h"
#include "uWunderground.h"

#include <filesystem>
#include <system_error>

namespace {

// Used for the full list and for a single change alike, so both describe the same sensor in the
// same way.
mqtt::TMqttBinarySensor SensorOf(const TAlarmDef& def, bool on) {
    return {def.Field, std::string("Alarm: ") + def.Name, def.DeviceClass, on};
}

} // namespace

void WireAlarms(TShell& shell, TAlarms& alarms) {
    shell.AddLoopObserver(TEvent<TShell*, const TLoop*>(
        [&alarms](TShell*, const TLoop* loop) {
            if (loop)
                alarms.LoopReceived(*loop);
        },
        nullptr, &alarms));

    alarms.HistoryFailing = [&shell]() {
        THistoryKeeper* h = shell.History();
        // Before the store is first opened there is nothing to say.
        return h != nullptr && (h->Store() == nullptr || h->LastStoreFailed());
    };
    alarms.DiskFreeMb = []() -> std::optional<double> {
        std::error_code ec;
        const std::filesystem::space_info info = std::filesystem::space(TDataFolder::DataFolder(), ec);
        // An unreadable disk gives no value instead of 0 MB, which would look like a full one.
        if (ec)
            return std::nullopt;
        // Counts the space an ordinary process may use, in units of 1024 * 1024 bytes: 5368709120
        // bytes give 5120.
        return static_cast<double>(info.available) / (1024.0 * 1024.0);
    };
    alarms.WindChannel = [&shell]() { return TReceptionWatch::WindChannel(shell.ConsoleSetup().Setup()); };
    // Every uploader counts its own failed tries.
    alarms.UploadFailures = [&shell](TAlarmId id) -> TAlarms::TTryCounts {
        // The switches are read at each call. An uploader that is off reports 0 tries, so its old
        // failures cannot hold an alarm on.
        const TSettings& s = TSettings::Instance();
        switch (id) {
        case TAlarmId::UploadWunder:
            return {{"", s.WunderEnabled ? shell.Wunder().Driver().FailedTries() : 0}};
        case TAlarmId::UploadCwop:
            return {{"", s.AprsEnabled ? shell.Aprs().FailedReports() : 0}};
        case TAlarmId::UploadMqtt:
            return {{"", s.MqttEnabled ? static_cast<int>(shell.Mqtt().FailedAttempts()) : 0}};
        case TAlarmId::UploadNetworks: {
            TAlarms::TTryCounts counts = shell.Uploaders().FailedTries();
            if (s.DbEnabled)
                counts.emplace_back("database", static_cast<int>(shell.Database().FailedAttempts()));
            return counts;
        }
        default:
            return {};
        }
    };

    // A trip reaches the status bar through its Warning; the clear, an Info the status
    // bar does not take from the log, replaces it there.
    alarms.AddObserver(TEvent<const TAlarmEvent&>(
        [&shell, &alarms](const TAlarmEvent& e) {
            if (!e.Active)
                shell.ShowStatusMessage(TDiagnosticLevel::Info, "Alarm: " + alarms.Describe(e));
        },
        nullptr, &shell));
    WireAlarmsToMqtt(alarms, shell.Mqtt(), TSettings::Instance());
}

void WireAlarmsToMqtt(TAlarms& alarms, TMqttPublisher& mqtt, const TSettings& settings) {
    mqtt.BinarySensors = [&alarms, &settings]() {
        std::vector<mqtt::TMqttBinarySensor> out;
        for (const TAlarmDef& def : AlarmDefs()) {
            out.push_back(SensorOf(def, alarms.Active(def.Id)));
            // Switched-off alarms stay in the list, marked as removed, instead of being left out.
            out.back().Removed = !(settings.*def.Enabled);
        }
        return out;
    };
    alarms.AddObserver(TEvent<const TAlarmEvent&>(
        [&mqtt, &settings](const TAlarmEvent& e) {
            const TAlarmDef& def = AlarmDefOf(e.Id);
            mqtt::TMqttBinarySensor sensor = SensorOf(def, e.Active);
            // Switching off an active alarm clears it, so this event can come with the setting
            // already off; the mark keeps it from announcing the sensor again.
            sensor.Removed = !(settings.*def.Enabled);
            mqtt.BinarySensorChanged(sensor);
        },
        nullptr, &mqtt));
}
