// The "Today" card of the live page: the highs and lows of the chosen period with
// their times beside the current values, from /api/summary and /api/current.
// Values come in the console's units and are shown in the page's units (the
// page's US/Metric switch, kept in localStorage).
"use strict";
(function () {
  const card = document.getElementById("today");
  if (!card) return;
  if (!document.querySelector('link[href="history.css"]')) {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = "history.css";
    document.head.appendChild(link);
  }
  const PERIODS = [["today", "Today"], ["yesterday", "Yesterday"], ["week", "Week"], ["month", "Month"],
    ["year", "Year"], ["rainyear", "Rain year"], ["all", "All time"]];
  const ROWS = ["temp_out", "dew_point", "hum_out", "barometer", "wind_speed", "wind_gust", "wind_chill",
    "heat_index", "rain_rate", "solar", "uv_index"];
  const CURRENT = { wind_gust: "wind_10min_avg" }; // no live gust: the 10-minute mean beside it
  const U = window.BrevioUnits;
  const show = U.show;
  let period = sessionStorage.getItem("brevio.today.period") || "today";
  let summary = null, current = null;

  card.innerHTML = `<div class="today-head"><h2 id="today-title">Today</h2>
    <div class="ranges periods" role="group" aria-label="Period">${PERIODS.map(([p, t]) =>
      `<button type="button" data-period="${p}">${t}</button>`).join("")}</div></div>
    <table class="hl"><thead><tr><th></th><th>Now</th><th>High</th><th>Low</th></tr></thead>
    <tbody id="today-rows"></tbody></table>
    <div id="today-totals" class="muted small"></div><div id="today-broken" class="broken"></div>
    <div class="small"><a href="history.html">Records, past days, climate summaries, wind rose…</a></div>`;

  function when(e) {
    if (!e) return "";
    // Today: the time is enough; a longer period needs the date.
    return period === "today" || period === "yesterday" ? e.local.slice(11) : e.local;
  }
  function cell(e, unit, cls) {
    if (e === undefined) return "<td></td>";
    if (e === null) return `<td class="${cls}">–</td>`;
    const dir = e.dir !== undefined ? " " + U.point(e.dir) : "";
    return `<td class="${cls}"><span class="v">${show(e.value, unit)}${dir}</span>` +
      `<span class="t">${when(e)}</span></td>`;
  }
  function render() {
    card.querySelectorAll("[data-period]").forEach((b) => b.classList.toggle("on", b.dataset.period === period));
    document.getElementById("today-title").textContent = PERIODS.find((p) => p[0] === period)[1];
    if (!summary) return;
    const rows = [];
    for (const name of ROWS) {
      const v = summary.values[name];
      if (!v) continue;
      const now = current && current.values ? current.values[CURRENT[name] || name] : null;
      const nowText = period === "today" && now ? show(now.value, now.unit) : "";
      rows.push(`<tr data-q="${name}"><th>${v.caption}</th><td class="cur">${nowText}</td>` +
        cell(v.high, v.unit, "high") + cell(v.low, v.unit, "low") + "</tr>");
    }
    document.getElementById("today-rows").innerHTML = rows.join("");
    const t = summary.totals;
    document.getElementById("today-totals").textContent =
      `Rain ${show(t.rain.value, "in")} · ET ${show(t.et.value, "in")} · ${summary.days} day(s) with records` +
      (summary.from !== summary.to ? ` · ${summary.from} to ${summary.to}` : "");
    // The all-time records one by one; the month's own (many, early in a month) as a count.
    const broken = (summary.records_broken || []).filter((b) => b.scope === "all");
    const monthly = (summary.records_broken || []).length - broken.length;
    document.getElementById("today-broken").innerHTML = (monthly ? `<div class="monthly">${monthly} monthly ` +
      `record(s) broken today · <a href="history.html#records">records</a></div>` : "") + broken.map((b) =>
      `<div>New ${b.scope === "all" ? "all-time" : "monthly"} record: ${b.caption} ${show(b.value, b.unit)}` +
      ` at ${b.local.slice(11)} (was ${show(b.before.value, b.unit)}, ${b.before.day})</div>`).join("");
  }
  async function load() {
    try {
      const [s, c] = await Promise.all([
        fetch("api/summary?period=" + period, { cache: "no-store" }).then((r) => r.ok ? r.json() : null),
        fetch("api/current", { cache: "no-store" }).then((r) => r.json()).catch(() => null)]);
      summary = s;
      current = c;
      card.classList.toggle("nohistory", !s);
      render();
    } catch (e) { /* the next round tries again */ }
  }
  card.addEventListener("click", (ev) => {
    const b = ev.target.closest("[data-period]");
    if (!b) return;
    period = b.dataset.period;
    sessionStorage.setItem("brevio.today.period", period);
    summary = null;
    load();
  });
  // The page's unit switch: show again in the new units.
  for (const id of ["units-us", "units-metric"]) {
    const b = document.getElementById(id);
    if (b) b.addEventListener("click", () => setTimeout(render, 0));
  }
  render();
  load();
  setInterval(load, 60000);
})();
