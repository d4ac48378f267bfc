// The history's own pages behind the API: the highs and lows of a period
// (/api/summary), the records (/api/records), the climate summaries
// (/api/climate, also as the plain text vpctl prints), the days of a range for
// the month and year charts (/api/days) and the wind rose (/api/windrose). Every
// value goes with its unit and its time; every number a request holds is checked
// against its range first.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <cstdint>

class THistoryKeeper;

struct TWebAnswer {
    int Status = 200;
    QByteArray Type;
    QByteArray Body;
};

// Answers the request when its path is one of the above (false: not ours). nowUtc
// (Unix seconds) names "today".
bool WebSummaryAnswer(THistoryKeeper* keeper, const QString& path, const QUrlQuery& query, int64_t nowUtc,
                      TWebAnswer& answer);
