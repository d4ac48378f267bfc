#include "uWebAlarms.h"

#include "uAlarms.h"
#include "uMqttMessages.h"

#include <QJsonArray>

namespace {

QJsonObject EventJson(const TAlarms& alarms, const TAlarmEvent& e) {
    const TAlarmDef& def = AlarmDefOf(e.Id);
    QJsonObject o;
    o.insert("key", QString::fromLatin1(def.Key));
    o.insert("name", QString::fromUtf8(def.Name));
    o.insert("active", e.Active);
    o.insert("value", e.Value);
    o.insert("threshold", e.Threshold);
    o.insert("text", QString::fromStdString(alarms.Describe(e)));
    o.insert("time", QString::fromStdString(mqtt::IsoUtc(e.Utc)));
    if (!e.Detail.empty())
        o.insert("detail", QString::fromStdString(e.Detail));
    return o;
}

} // namespace

QJsonObject WebAlarmsJson(const TAlarms& alarms) {
    QJsonArray active;
    for (const TAlarmEvent& e : alarms.ActiveAlarms())
        active.append(EventJson(alarms, e));
    QJsonArray recent;
    // Newest first, as a reader scans them.
    for (auto it = alarms.Recent().rbegin(); it != alarms.Recent().rend(); ++it)
        recent.append(EventJson(alarms, *it));
    QJsonObject doc;
    doc.insert("active", active);
    doc.insert("recent", recent);
    return doc;
}
