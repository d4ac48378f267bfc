// The history pages' units: values travel in the console's units with the unit's
// name and are shown in the page's units (the live page's US/Metric switch, kept
// in localStorage under "brevio.units").
"use strict";
window.BrevioUnits = (function () {
  const KEY = "brevio.units";
  const CONV = {
    "°F": [(v) => v, "°F", 1, (v) => (v - 32) * 5 / 9, "°C", 1],
    "F": [(v) => v, "°F", 1, (v) => (v - 32) * 5 / 9, "°C", 1],
    "mph": [(v) => v, "mph", 0, (v) => v * 1.609344, "km/h", 0],
    "inHg": [(v) => v, "inHg", 3, (v) => v * 33.8639, "hPa", 1],
    "in": [(v) => v, "in", 2, (v) => v * 25.4, "mm", 1],
    "in/h": [(v) => v, "in/h", 2, (v) => v * 25.4, "mm/h", 1],
    "%": [(v) => v, "%", 0], "W/m²": [(v) => v, "W/m²", 0], "index": [(v) => v, "", 1],
  };
  const POINTS = ["N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"];
  const metric = () => localStorage.getItem(KEY) === "metric";
  function parts(unit) {
    const c = CONV[unit] || [(x) => x, unit, 1];
    return metric() && c.length > 3 ? [c[3], c[4], c[5]] : [c[0], c[1], c[2]];
  }
  // The value in the page's unit, as a number (for charts).
  const convert = (v, unit) => (v === null || v === undefined ? null : parts(unit)[0](v));
  const label = (unit) => parts(unit)[1];
  function show(v, unit) {
    if (v === null || v === undefined) return "–";
    const [f, u, d] = parts(unit);
    const s = f(v).toFixed(d);
    return u ? s + " " + u : s;
  }
  const point = (deg) => POINTS[Math.round(deg / 22.5) % 16];
  return { KEY, metric, convert, label, show, point, POINTS };
})();
