#include "uMqttForm.h"

#include "uDataFolder.h"
#include "uMqttMessages.h"
#include "uOsInfo.h"
#include "uSettingRanges.h"
#include "uSettings.h"
#include "uStrUtils.h"

#include <algorithm>

TMqttForm FillMqtt(const TSettings& s) {
    TMqttForm f;
    f.Enabled = s.MqttEnabled;
    f.Host = s.MqttHost;
    f.Port = s.MqttPort;
    f.Tls = s.MqttTls;
    f.CaFile = s.MqttCaFile;
    f.User = s.MqttUser;
    f.Password = s.MqttPassword;
    f.ClientId = s.MqttClientId;
    f.Topic = s.MqttTopic;
    f.Interval = s.MqttInterval;
    f.Units = s.MqttUnits == 1 ? 1 : 0;
    f.Retain = s.MqttRetain;
    f.Discovery = s.MqttDiscovery;
    f.DiscoveryPrefix = s.MqttDiscoveryPrefix;
    return f;
}

namespace {
// A number kept within what its setting accepts.
int32_t Within(const char* key, int32_t value) {
    int32_t min = 0, max = 0;
    return SettingLimits("MQTT", key, min, max) ? std::clamp(value, min, max) : value;
}
} // namespace

void StoreMqtt(const TMqttForm& f, TSettings& s) {
    s.MqttEnabled = f.Enabled;
    s.MqttHost = TrimStr(f.Host);
    s.MqttPort = Within("MqttPort", f.Port);
    s.MqttTls = f.Tls;
    s.MqttCaFile = TrimStr(f.CaFile);
    s.MqttUser = TrimStr(f.User);
    s.MqttPassword = f.Password; // a password may well begin or end with a blank
    s.MqttClientId = TrimStr(f.ClientId);
    s.MqttTopic = TrimStr(f.Topic);
    s.MqttInterval = Within("MqttInterval", f.Interval);
    s.MqttUnits = f.Units == 1 ? 1 : 0;
    s.MqttRetain = f.Retain;
    s.MqttDiscovery = f.Discovery;
    s.MqttDiscoveryPrefix = TrimStr(f.DiscoveryPrefix);
}

std::string MqttDefaultTopic(const TSettings& s) {
    return "brevio/" + mqtt::StationId(s);
}

std::string MqttDefaultClientId(const TSettings& s) {
    return mqtt::DefaultClientId(mqtt::StationId(s), OsHostName() + "\n" + TDataFolder::DataFolder());
}
