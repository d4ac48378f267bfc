// The body of /api/alarms: the active alarms and the latest trips and clears, each with
// its key, name, state, value and threshold in the user's units, and the text the log
// and the page's banner show.
#pragma once

#include <QJsonObject>

class TAlarms;

QJsonObject WebAlarmsJson(const TAlarms& alarms);
