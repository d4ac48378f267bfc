#include "uMqttForm.h"

#include "uDataFolder.h"
#include "uMqttMessages.h"
#include "uOsInfo.h"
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

void StoreMqtt(const TMqttForm& f, TSettings& s) {
    s.MqttEnabled = f.Enabled;
    s.MqttHost = TrimStr(f.Host);
    s.MqttPort = std::clamp<int32_t>(f.Port, 1, 65535);
    s.MqttTls = f.Tls;
    s.MqttCaFile = TrimStr(f.CaFile);
    s.MqttUser = TrimStr(f.User);
    s.MqttPassword = f.Password; // a password may well begin or end with a blank
    s.MqttClientId = TrimStr(f.ClientId);
    s.MqttTopic = TrimStr(f.Topic);
    s.MqttInterval = std::clamp<int32_t>(f.Interval, 0, kMqttLongestInterval);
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
