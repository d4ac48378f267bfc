// The owner's own HTTP push: an address template with named fields ("{temp_out_c}",
// "{wind_gust_mph}", "{time_utc_iso}"), GET or another method with a body
// template, every N minutes or with each archive record. The names are the JSON
// API's (temp_out, wind_speed, rain_day, ... in the console's units), and the same
// name with a unit suffix converts: _f _c, _mph _kmh _ms _kn, _inhg _hpa, _in _mm,
// rain_rate_inh / rain_rate_mmh. "{secret}" is the sealed CustomSecretKey.
//
// A value is encoded for the place it lands in: percent-encoded in the address (so
// no value can add a parameter, start a fragment or a path), as JSON inside a JSON
// body (a string's content inside quotes, a number or null outside), percent-
// encoded in a form body. An unknown or absent field becomes empty (null in JSON).
#pragma once

#include "uUploader.h"

#include <map>
#include <string>

struct TPushValue {
    bool Number = false; // a number (written bare in JSON); otherwise text
    std::string Text;    // empty: no reading
};
using TPushFields = std::map<std::string, TPushValue>;

TPushFields CustomPushFields(const TObservation& observation, const std::string& secret);

enum class TPushPlace : uint8_t { Url, JsonBody, FormBody, TextBody };
std::string ExpandPushTemplate(const std::string& tmpl, const TPushFields& fields, TPushPlace place);
