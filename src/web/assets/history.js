// Brevio's history pages: the records, a calendar that opens any past day (its
// charts from the archive records) or month and year (daily highs, lows and
// totals as charts and a table), the climate summaries as text with a download
// link, a wind rose of a period and the long charts. Everything comes from the
// history store through the web API; the page works without the internet.
"use strict";
(function () {
  const U = window.BrevioUnits;
  const view = document.getElementById("view");
  const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December"];
  const ORDER = ["temp_out", "dew_point", "hum_out", "barometer", "wind_speed", "wind_gust", "wind_chill",
    "heat_index", "rain_rate", "solar", "uv_index"];
  const esc = window.BrevioCharts.esc;
  async function getJson(url) {
    const r = await fetch(url, { cache: "no-store" });
    const body = await r.json().catch(() => ({}));
    if (!r.ok) throw new Error(body.error || "HTTP " + r.status);
    return body;
  }
  const pad = (n) => String(n).padStart(2, "0");
  const dayText = (y, m, d) => `${y}-${pad(m)}-${pad(d)}`;
  const daysIn = (y, m) => new Date(Date.UTC(y, m, 0)).getUTCDate();
  function shift(day, n) { // "YYYY-MM-DD" plus n days
    const t = new Date(day + "T00:00:00Z");
    t.setUTCDate(t.getUTCDate() + n);
    return t.toISOString().slice(0, 10);
  }
  let today = null; // the station's local date
  async function stationToday() {
    if (!today) today = (await getJson("api/summary?period=today")).from;
    return today;
  }

  // ---- charts ----
  let plots = [];
  function clearPlots() { for (const p of plots) p.destroy(); plots = []; }
  const width = (el) => Math.max(260, el.clientWidth - 4);
  const C = window.BrevioCharts;
  const chart = (host, title, xs, series) => plots.push(C.chart(host, title, xs, series, { width: width(host) }));
  addEventListener("resize", () => { for (const p of plots) p.setSize({ width: width(view), height: 200 }); });

  // ---- the highs and lows of a range, as the Today card shows them ----
  function summaryTable(s, longDates) {
    const when = (e) => (e ? `<span class="t">${longDates ? e.local : e.local.slice(11)}</span>` : "");
    const cell = (e, unit) => (e === undefined ? "<td></td>" : e === null ? "<td>–</td>" :
      `<td><span class="v">${U.show(e.value, unit)}${e.dir !== undefined ? " " + U.point(e.dir) : ""}</span>${when(e)}</td>`);
    const rows = ORDER.filter((name) => s.values[name]).map((name) => [name, s.values[name]]).map(([name, v]) =>
      `<tr data-q="${name}"><th>${esc(v.caption)}</th>${cell(v.high, v.unit)}${cell(v.low, v.unit)}</tr>`);
    return `<table class="hl"><thead><tr><th></th><th>High</th><th>Low</th></tr></thead><tbody>${rows.join("")}
      </tbody></table><div class="muted small">Rain ${U.show(s.totals.rain.value, "in")} · ET ${U.show(s.totals.et.value, "in")}
      · ${s.days} day(s) with records</div>`;
  }

  // ---- pages ----
  async function records() {
    const r = await getJson("api/records");
    const when = (v) => (v.value === null ? "–" : v.name === "rain_day_high" ? `<a href="#day=${v.day}">${v.day}</a>` :
      `<a href="#day=${v.day}">${esc(v.local)}</a>`);
    const table = (list) => `<table class="records"><tbody>${list.map((v) =>
      `<tr data-r="${v.name}"><th>${esc(v.caption)}</th><td class="v">${U.show(v.value, v.unit)}${v.dir !== undefined ?
        " " + U.point(v.dir) : ""}</td><td>${when(v)}</td></tr>`).join("")}</tbody></table>`;
    const month = Number(sessionStorage.getItem("brevio.records.month") || new Date().getMonth() + 1);
    view.innerHTML = `<section class="card"><h2>Records of all time</h2><div id="records-all">${table(r.all_time)}</div></section>
      <section class="card"><h2>Records of <select id="records-month">${MONTHS.map((m, i) =>
        `<option value="${i + 1}"${i + 1 === month ? " selected" : ""}>${m}</option>`).join("")}</select></h2>
      <div id="records-month-table">${table(r.months[month - 1].records)}</div></section>` +
      (r.today_broken.length ? `<section class="card"><h2>Broken today</h2>${table(r.today_broken.map((b) =>
        ({ ...b, caption: b.caption + (b.scope === "all" ? " (all time)" : " (this month)") })))}</section>` : "");
    document.getElementById("records-month").onchange = (e) => {
      sessionStorage.setItem("brevio.records.month", e.target.value);
      document.getElementById("records-month-table").innerHTML = table(r.months[e.target.value - 1].records);
    };
  }

  async function calendar(arg) {
    const t = await stationToday();
    const [y, m] = (arg || t.slice(0, 7)).split("-").map(Number);
    const first = dayText(y, m, 1), last = dayText(y, m, daysIn(y, m));
    const d = await getJson(`api/days?from=${first}&to=${last}`);
    const prev = m === 1 ? `${y - 1}-12` : `${y}-${pad(m - 1)}`, next = m === 12 ? `${y + 1}-01` : `${y}-${pad(m + 1)}`;
    const lead = (new Date(Date.UTC(y, m - 1, 1)).getUTCDay() + 6) % 7; // Monday first
    const cells = [];
    for (let i = 0; i < lead; i++) cells.push("<div></div>");
    for (let i = 0; i < d.day.length; i++) {
      const hi = d.temp_out_high[i], lo = d.temp_out_low[i];
      const has = hi !== null || d.rain[i] !== null;
      cells.push(has ? `<a class="day${d.day[i] === t ? " today" : ""}" href="#day=${d.day[i]}"><b>${i + 1}</b>` +
        `<span class="hi">${U.show(hi, "°F")}</span><span class="lo">${U.show(lo, "°F")}</span>` +
        (d.rain[i] > 0 ? `<span class="rain">${U.show(d.rain[i], "in")}</span>` : "") + "</a>" :
        `<div class="day empty"><b>${i + 1}</b></div>`);
    }
    view.innerHTML = `<section class="card"><div class="cal-head"><a href="#calendar=${prev}">‹</a>
      <h2><a href="#month=${y}-${pad(m)}">${MONTHS[m - 1]}</a> <a href="#year=${y}">${y}</a></h2>
      <a href="#calendar=${next}">›</a></div>
      <div class="cal"><span>Mon</span><span>Tue</span><span>Wed</span><span>Thu</span><span>Fri</span><span>Sat</span>
      <span>Sun</span>${cells.join("")}</div>
      <div class="muted small">A day opens its charts; the month and the year their daily highs, lows and rain.</div></section>`;
  }

  async function day(arg) {
    const s = await getJson(`api/summary?from=${arg}&to=${arg}`);
    // The day's records: a record stamped at the day's first second belongs to the day before.
    const from = s.from_ms / 1000 + 1, to = s.to_ms / 1000 + 1;
    const fields = "temp_out,dew_point,hum_out,barometer,wind_speed,wind_gust,rain,solar";
    const h = await getJson(`api/history?from=${from}&to=${to}&step=0&fields=${fields}`);
    const xs = h.time_ms.map((t) => t / 1000), v = h.values, u = h.units;
    const [y, m] = arg.split("-");
    view.innerHTML = `<section class="card"><div class="cal-head"><a href="#day=${shift(arg, -1)}">‹</a>
      <h2 id="day-title">${arg}</h2><a href="#day=${shift(arg, 1)}">›</a></div>
      <div class="muted small"><a href="#calendar=${y}-${m}">Calendar</a> · <a href="#month=${y}-${m}">the month</a></div>
      ${summaryTable(s, false)}</section><section class="card"><div id="day-charts"></div>
      <details><summary>The day's ${xs.length} archive records</summary><div class="scroll"><table class="recs" id="day-records">
      <thead><tr><th>Time</th><th>Temp</th><th>Hum</th><th>Barometer</th><th>Wind</th><th>Gust</th><th>Rain</th></tr></thead>
      <tbody>${h.time_ms.map((t, i) => `<tr><td>${new Date(t).toTimeString().slice(0, 5)}</td>
        <td data-f="temp_out">${U.show(v.temp_out[i], u.temp_out)}</td><td>${U.show(v.hum_out[i], u.hum_out)}</td>
        <td>${U.show(v.barometer[i], u.barometer)}</td><td>${U.show(v.wind_speed[i], u.wind_speed)}</td>
        <td>${U.show(v.wind_gust[i], u.wind_gust)}</td><td>${U.show(v.rain[i], u.rain)}</td></tr>`).join("")}</tbody>
      </table></div></details></section>`;
    const host = document.getElementById("day-charts");
    if (!xs.length) { host.innerHTML = '<div class="muted">No archive records on this day.</div>'; return; }
    chart(host, "Temperature", xs, [{ label: "Outside", unit: u.temp_out, values: v.temp_out },
      { label: "Dew point", unit: u.dew_point, values: v.dew_point }]);
    chart(host, "Humidity", xs, [{ label: "Humidity", unit: u.hum_out, values: v.hum_out }]);
    chart(host, "Barometer", xs, [{ label: "Barometer", unit: u.barometer, values: v.barometer }]);
    chart(host, "Wind", xs, [{ label: "Speed", unit: u.wind_speed, values: v.wind_speed },
      { label: "Gust", unit: u.wind_gust, values: v.wind_gust }]);
    chart(host, "Rain", xs, [{ label: "Rain", unit: u.rain, values: v.rain, bars: true, zero: true },
      { label: "Since midnight", unit: u.rain, values: C.cumulative(v.rain), scale: "total", zero: true }]);
    chart(host, "Solar radiation", xs, [{ label: "Solar", unit: u.solar, values: v.solar }]);
  }

  // The days of a range as charts (high and low, rain as bars with the running total) and a table.
  function daysCharts(host, d) {
    plots.push(C.highLow(host, d, { width: width(host) }), C.rain(host, d, { width: width(host) }));
  }
  function daysTable(d) {
    return `<div class="scroll"><table class="recs" id="days-table"><thead><tr><th>Day</th><th>High</th><th>at</th><th>Low</th>
      <th>at</th><th>Rain</th><th>Gust</th></tr></thead><tbody>${d.day.map((s, i) => `<tr><td><a href="#day=${s}">${s}</a></td>
      <td>${U.show(d.temp_out_high[i], "°F")}</td><td>${d.temp_out_high_time[i] ? d.temp_out_high_time[i].slice(11) : ""}</td>
      <td>${U.show(d.temp_out_low[i], "°F")}</td><td>${d.temp_out_low_time[i] ? d.temp_out_low_time[i].slice(11) : ""}</td>
      <td>${U.show(d.rain[i], "in")}</td><td>${U.show(d.wind_gust[i], "mph")}</td></tr>`).join("")}</tbody></table></div>`;
  }
  // The days of an answer up to the station's today (a month or a year still running).
  function upToToday(d, t) {
    const n = d.day.filter((s) => s <= t).length;
    for (const k of Object.keys(d)) if (Array.isArray(d[k])) d[k] = d[k].slice(0, n);
    return d;
  }
  async function month(arg) {
    const [y, m] = arg.split("-").map(Number);
    const first = dayText(y, m, 1), last = dayText(y, m, daysIn(y, m));
    const [d, s, t] = await Promise.all([getJson(`api/days?from=${first}&to=${last}`),
      getJson(`api/summary?from=${first}&to=${last}`), stationToday()]);
    upToToday(d, t);
    const prev = m === 1 ? `${y - 1}-12` : `${y}-${pad(m - 1)}`, next = m === 12 ? `${y + 1}-01` : `${y}-${pad(m + 1)}`;
    view.innerHTML = `<section class="card"><div class="cal-head"><a href="#month=${prev}">‹</a>
      <h2>${MONTHS[m - 1]} ${y}</h2><a href="#month=${next}">›</a></div>
      <div class="muted small"><a href="#calendar=${arg}">Calendar</a> · <a href="#year=${y}">${y}</a> ·
      <a href="#climate=${arg}">Climate summary</a></div>${summaryTable(s, true)}</section>
      <section class="card"><div id="days-charts"></div>${daysTable(d)}</section>`;
    daysCharts(document.getElementById("days-charts"), d);
  }
  async function year(arg) {
    const y = Number(arg);
    const [d, s, t] = await Promise.all([getJson(`api/days?from=${y}-01-01&to=${y}-12-31`),
      getJson(`api/summary?from=${y}-01-01&to=${y}-12-31`), stationToday()]);
    upToToday(d, t);
    view.innerHTML = `<section class="card"><div class="cal-head"><a href="#year=${y - 1}">‹</a><h2>${y}</h2>
      <a href="#year=${y + 1}">›</a></div><div class="muted small">${MONTHS.map((m, i) =>
        `<a href="#month=${y}-${pad(i + 1)}">${m.slice(0, 3)}</a>`).join(" · ")} · <a href="#climate=${y}">Climate summary</a></div>
      ${summaryTable(s, true)}</section><section class="card"><div id="days-charts"></div>${daysTable(d)}</section>`;
    daysCharts(document.getElementById("days-charts"), d);
  }

  async function climate(arg) {
    const t = await stationToday();
    arg = arg || t.slice(0, 7);
    const isMonth = arg.length === 7;
    const url = `api/climate?${isMonth ? "month" : "year"}=${arg}&format=text`;
    const r = await fetch(url, { cache: "no-store" });
    const text = await r.text();
    view.innerHTML = `<section class="card"><div class="climate-head"><h2>Climate summary ${esc(arg)}</h2>
      <form id="climate-form"><label>Month <input type="month" id="climate-month" value="${isMonth ? arg : t.slice(0, 7)}"></label>
      <label>Year <input type="number" id="climate-year" min="1970" max="2200" value="${arg.slice(0, 4)}"></label>
      <a id="climate-download" href="${url}" download="climate-${esc(arg)}.txt">Download as text</a></form></div>
      <pre id="climate-text">${esc(r.ok ? text : JSON.parse(text).error)}</pre></section>`;
    document.getElementById("climate-month").onchange = (e) => { if (e.target.value) location.hash = "climate=" + e.target.value; };
    document.getElementById("climate-year").onchange = (e) => { location.hash = "climate=" + e.target.value; };
  }

  async function windrose(arg) {
    const period = arg || "month";
    // "12m": the last twelve months, whatever the calendar says.
    const t = await stationToday();
    const r = await getJson(period === "12m" ? `api/windrose?from=${shift(t, -364)}&to=${t}` :
      `api/windrose?period=${period}`);
    const periods = [["today", "Today"], ["week", "Week"], ["month", "Month"], ["year", "Year"], ["rainyear", "Rain year"],
      ["12m", "12 months"]];
    const limits = r.class_limits_mph;
    const classes = limits.map((l, i) => (i === 0 ? `< ${U.show(l, "mph")}` : `${U.show(limits[i - 1], "mph")} – ${U.show(l, "mph")}`))
      .concat([`≥ ${U.show(limits[limits.length - 1], "mph")}`]);
    const shades = ["#c6dbef", "#9ecae1", "#6baed6", "#4292c6", "#2171b5", "#08519c"];
    const total = Math.max(1, r.total);
    const max = Math.max(1e-9, ...r.counts.map((c) => c.reduce((a, b) => a + b, 0) / total));
    let petals = "";
    r.counts.forEach((c, p) => {
      let inner = 0;
      c.forEach((n, k) => {
        if (!n) return;
        const outer = inner + n / total;
        const a0 = (p * 22.5 - 9) * Math.PI / 180, a1 = (p * 22.5 + 9) * Math.PI / 180;
        const r0 = 12 + 88 * inner / max, r1 = 12 + 88 * outer / max;
        const pt = (rr, a) => `${(rr * Math.sin(a)).toFixed(1)},${(-rr * Math.cos(a)).toFixed(1)}`;
        petals += `<path d="M${pt(r0, a0)} L${pt(r1, a0)} A${r1},${r1} 0 0 1 ${pt(r1, a1)} L${pt(r0, a1)} ` +
          `A${r0},${r0} 0 0 0 ${pt(r0, a0)} Z" fill="${shades[k]}"><title>${U.POINTS[p]} ${classes[k]}: ` +
          `${(100 * n / total).toFixed(1)} %</title></path>`;
        inner = outer;
      });
    });
    const rings = [0.25, 0.5, 0.75, 1].map((f) => `<circle r="${12 + 88 * f}" class="ring"/>` +
      `<text x="3" y="${-(12 + 88 * f) - 2}" class="ringlabel">${(100 * max * f).toFixed(1)} %</text>`).join("");
    view.innerHTML = `<section class="card"><div class="cal-head"><h2>Wind rose</h2>
      <div class="ranges" role="group">${periods.map(([p, t]) =>
        `<a href="#windrose=${p}" class="${p === period ? "on" : ""}">${t}</a>`).join("")}</div></div>
      <div class="muted small">${r.from} to ${r.to} · ${r.total} archive records · calm ${(100 * r.calm / total).toFixed(1)} %</div>
      <div class="rose-wrap"><svg id="rose" viewBox="-115 -115 230 230" role="img" aria-label="Wind rose">${rings}${petals}
      <text y="-104" class="cardinal">N</text><text x="108" y="4" class="cardinal">E</text>
      <text y="112" class="cardinal">S</text><text x="-108" y="4" class="cardinal">W</text></svg>
      <ul class="legend">${classes.map((c, k) => `<li><i style="background:${shades[k]}"></i>${c}</li>`).join("")}</ul></div></section>`;
  }

  async function long(arg) {
    const years = Number(arg || 1);
    const t = await stationToday();
    const from = shift(t, -Math.round(365.25 * years) + 1);
    const d = await getJson(`api/days?from=${from}&to=${t}`);
    view.innerHTML = `<section class="card"><div class="cal-head"><h2>Long charts</h2><div class="ranges" role="group">
      ${[1, 3, 10].map((n) => `<a href="#long=${n}" class="${n === years ? "on" : ""}">${n} year${n > 1 ? "s" : ""}</a>`).join("")}
      </div></div><div class="muted small">${from} to ${t}: the daily high and low, rain per day and its running total</div>
      <div id="days-charts"></div></section>`;
    daysCharts(document.getElementById("days-charts"), d);
  }

  const PAGES = { records, calendar, day, month, year, climate, windrose, long };
  async function route() {
    const [page, arg] = (location.hash.slice(1) || "records").split("=");
    const fn = PAGES[page] || records;
    document.querySelectorAll("[data-page]").forEach((a) =>
      a.classList.toggle("on", a.dataset.page === page || (page === "day" || page === "month" || page === "year") && a.dataset.page === "calendar"));
    clearPlots();
    view.classList.add("busy");
    try {
      await fn(arg);
    } catch (e) {
      view.innerHTML = `<section class="card"><h2>Not available</h2><div class="muted">${esc(e.message)}</div></section>`;
    }
    view.classList.remove("busy");
    view.dataset.page = page;
  }
  addEventListener("hashchange", route);
  function setUnits(m) {
    localStorage.setItem(U.KEY, m ? "metric" : "us");
    document.getElementById("units-us").classList.toggle("on", !m);
    document.getElementById("units-metric").classList.toggle("on", m);
  }
  document.getElementById("units-us").onclick = () => { setUnits(false); route(); };
  document.getElementById("units-metric").onclick = () => { setUnits(true); route(); };
  setUnits(U.metric());
  route();
})();
