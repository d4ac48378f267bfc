// The history's charts, for the live page's year range and the history pages
// alike: a chart of a few series over time, and a range of days drawn as the
// daily high and low and as rain per day with its running total. Values come in
// the console's units with the unit's name and are shown in the page's units.
"use strict";
window.BrevioCharts = (function () {
  const U = window.BrevioUnits;
  const COLORS = ["#d9534f", "#2f6fb0", "#4a9a4a", "#b07a2f", "#7a4ab0", "#2fa0a0"];
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  // xs: Unix seconds; series: {label, unit, values, bars, scale, zero}; size: {width, height}.
  // The uPlot drawn into a new box at the end of host.
  function chart(host, title, xs, series, size) {
    const box = document.createElement("div");
    box.className = "chart";
    box.innerHTML = `<h3>${esc(title)}</h3>`;
    host.appendChild(box);
    const css = getComputedStyle(document.body);
    const fg = css.getPropertyValue("--muted").trim() || "#666";
    const grid = css.getPropertyValue("--line").trim() || "#ddd";
    const scales = { x: { time: true } };
    const axes = [{ stroke: fg, grid: { stroke: grid }, ticks: { stroke: grid } }];
    const seen = [];
    for (const s of series) {
      const sc = s.scale || "y";
      if (seen.includes(sc)) continue;
      seen.push(sc);
      scales[sc] = s.zero ? { range: (u, min, max) => [0, Math.max(max * 1.1, 0.01)] } : {};
      axes.push({ scale: sc, stroke: fg, grid: { show: seen.length === 1, stroke: grid }, size: 56,
        side: seen.length === 1 ? 3 : 1, label: U.label(s.unit) });
    }
    const data = [xs, ...series.map((s) => s.values.map((v) => U.convert(v, s.unit)))];
    const opts = {
      width: size.width, height: size.height || 200,
      series: [{}, ...series.map((s, i) => ({
        label: s.label, scale: s.scale || "y", stroke: COLORS[i % COLORS.length], width: 2,
        fill: s.bars ? COLORS[i % COLORS.length] + "66" : undefined,
        paths: s.bars && uPlot.paths.bars ? uPlot.paths.bars({ size: [0.8, 30] }) : undefined,
        value: (u, v) => (v === null || v === undefined ? "–" : v.toFixed(2)),
      }))],
      axes, scales, legend: { live: true },
    };
    return new uPlot(opts, data, box);
  }
  // The running total; none where the day or record has no value.
  const cumulative = (values) => { let t = 0; return values.map((v) => (v === null ? null : (t += v))); };
  // An /api/days answer's days at their local noon.
  const dayTimes = (d) => d.day.map((s) => Date.parse(s + "T12:00:00") / 1000);
  const highLow = (host, d, size) => chart(host, "Daily high and low", dayTimes(d),
    [{ label: "High", unit: d.units.temp_out, values: d.temp_out_high },
      { label: "Low", unit: d.units.temp_out, values: d.temp_out_low }], size);
  const rain = (host, d, size) => chart(host, "Rain", dayTimes(d),
    [{ label: "Daily", unit: d.units.rain, values: d.rain, bars: true, zero: true },
      { label: "Total", unit: d.units.rain, values: cumulative(d.rain), scale: "total", zero: true }], size);
  return { chart, cumulative, highLow, rain, esc };
})();
