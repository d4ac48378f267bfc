// Attaches the alarms to the shell: to its packet event (in the shell's one list of
// packet consumers), to what its other concerns expose (the history store, the failed
// tries of every uploader and of the database, the console setup's transmitters), and
// to MQTT for the binary sensors. The shell itself hands the alarms its reception
// counters and archive records.
#pragma once

class TAlarms;
class TMqttPublisher;
class TSettings;
class TShell;

void WireAlarms(TShell& shell, TAlarms& alarms);
// The MQTT part alone: one binary sensor per switched-on alarm (a switched-off one is
// removed), its state at each change.
void WireAlarmsToMqtt(TAlarms& alarms, TMqttPublisher& mqtt, const TSettings& settings);
