// Brevio's live page: values arrive in the console's units (°F, mph, inHg, in) and
// are converted here; each change is marked in the window's colours and fades to
// nothing over 90 seconds; the push channel reconnects by itself.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);

  // ---- units ----
  const UNITS_KEY = "brevio.units";
  let metric = localStorage.getItem(UNITS_KEY) === "metric";
  const conv = {
    temp: { us: [(v) => v, "°F", 1], metric: [(v) => (v - 32) * 5 / 9, "°C", 1] },
    wind: { us: [(v) => v, "mph", 0], metric: [(v) => v * 1.609344, "km/h", 0] },
    bar: { us: [(v) => v, "inHg", 3], metric: [(v) => v * 33.8639, "hPa", 1] },
    rain: { us: [(v) => v, "in", 2], metric: [(v) => v * 25.4, "mm", 1] },
    rainrate: { us: [(v) => v, "in/h", 2], metric: [(v) => v * 25.4, "mm/h", 1] },
    elev: { us: [(v) => v, "ft", 0], metric: [(v) => v * 0.3048, "m", 0] },
    percent: { us: [(v) => v, "%", 0] },
    dir: { us: [(v) => v, "°", 0] },
    solar: { us: [(v) => v, "W/m²", 0] },
    uv: { us: [(v) => v, "", 1] },
    volt: { us: [(v) => v, "V", 2] },
    cb: { us: [(v) => v, "cb", 0] },
    wet: { us: [(v) => v, "", 0] },
    text: { us: [(v) => v, "", 0] },
  };
  function unitOf(kind) {
    const c = conv[kind] || conv.text;
    return metric && c.metric ? c.metric : c.us;
  }
  const POINTS = ["N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"];
  function fmt(kind, v) {
    if (v === null || v === undefined) return "–";
    if (kind === "text") return String(v);
    if (kind === "dir") return POINTS[Math.round(v / 22.5) % 16] + " " + v + "°";
    const [f, u, d] = unitOf(kind);
    const s = f(v).toFixed(d);
    return u ? s + " " + u : s;
  }
  // The unit a value travels in tells how to show it.
  const KIND_OF_UNIT = { "°F": "temp", "mph": "wind", "inHg": "bar", "in": "rain", "in/h": "rainrate", "%": "percent",
    "°": "dir", "W/m²": "solar", "index": "uv", "V": "volt", "cb": "cb", "0-15": "wet", "ft": "elev" };
  const kindOf = (unit) => KIND_OF_UNIT[unit] || "text";

  // ---- change marks, as the window paints them ----
  const RISEN = 0xffb8b8, FALLEN = 0xc4c4ff, CHANGED = 0xd8c8a8, GONE = 0xffff00, BACK = 0x98ff98;
  const FADE_SECONDS = 90;
  const marks = new Map(); // element -> {base, rgb, counter}
  function changeCode(oldV, newV, comparable) {
    if (oldV === undefined) return 0; // first value: nothing to compare with
    if (oldV === newV) return 0;
    if (newV === null) return GONE;
    if (oldV === null) return BACK;
    if (!comparable || typeof newV !== "number") return CHANGED;
    return newV > oldV ? RISEN : FALLEN;
  }
  function paint(el, m) {
    if (!m || m.rgb === 0xffffff) { el.style.backgroundColor = ""; return; }
    const r = m.rgb >> 16, g = (m.rgb >> 8) & 255, b = m.rgb & 255;
    // Dark pages show the same colour as a tint that thins out as it fades.
    const dark = matchMedia("(prefers-color-scheme: dark)").matches;
    if (!dark) { el.style.backgroundColor = `rgb(${r},${g},${b})`; return; }
    const br = m.base >> 16, bg = (m.base >> 8) & 255, bb = m.base & 255;
    const left = Math.max((255 - r) / Math.max(1, 255 - br), (255 - g) / Math.max(1, 255 - bg),
      (255 - b) / Math.max(1, 255 - bb));
    // At most 0.3 of the colour: light text on it keeps 4.5:1 and more.
    el.style.backgroundColor = `rgba(${br},${bg},${bb},${(0.3 * Math.min(1, left)).toFixed(3)})`;
  }
  function mark(el, code) {
    if (!code) return;
    const m = { base: code, rgb: code, counter: FADE_SECONDS };
    marks.set(el, m);
    paint(el, m);
  }
  // One second of the fade: towards white 18, 36, 54 and 72 s after the change by a
  // quarter, a third, a half and the rest of what remains.
  function fadeTick() {
    for (const [el, m] of marks) {
      m.counter--;
      if (m.counter <= 0) { m.rgb = 0xffffff; marks.delete(el); paint(el, null); continue; }
      if (m.counter % 18 !== 0) continue;
      const steps = m.counter / 18;
      let rgb = 0;
      for (let shift = 16; shift >= 0; shift -= 8) {
        const c = (m.rgb >> shift) & 255;
        rgb |= (c + Math.floor((255 - c) / steps)) << shift;
      }
      m.rgb = rgb;
      paint(el, m);
    }
  }

  // ---- what is shown ----
  const LIVE_ROWS = [
    ["temp_in", "Inside temp"], ["hum_in", "Inside humidity"], ["solar", "Solar radiation"], ["uv_index", "UV index"],
    ["humidex", "Humidex"], ["station_pressure", "Station pressure"],
    ["altimeter_madis", "Altimeter (MADIS)"], ["altimeter_asos", "Altimeter (ASOS)"],
    ["sea_level_pressure_m", "Sea-level press."], ["rain_month", "Rain month"], ["rain_year", "Rain year"],
    ["et_day", "ET day"], ["et_month", "ET month"], ["et_year", "ET year"], ["console_voltage", "Console battery"],
    ["sunrise", "Sunrise (station time)"], ["sunset", "Sunset (station time)"], ["storm_start", "Storm start"],
  ];
  const BASE_ROWS = LIVE_ROWS.length; // always there, so the grid keeps its size
  for (let i = 1; i <= 7; i++) { LIVE_ROWS.push(["extra_temp_" + i, "Extra temp " + i], ["extra_hum_" + i, "Extra hum " + i]); }
  for (let i = 1; i <= 4; i++) {
    LIVE_ROWS.push(["soil_temp_" + i, "Soil temp " + i], ["soil_moisture_" + i, "Soil moisture " + i],
      ["leaf_temp_" + i, "Leaf temp " + i], ["leaf_wetness_" + i, "Leaf wetness " + i]);
  }
  // The console's own LOOP2 figures: there once the console sends them.
  LIVE_ROWS.push(["console_thsw", "THSW (console)"], ["console_wind_speed_2min_avg", "Wind 2 min avg (console)"],
    ["console_wind_gust_10min_hi", "Gust 10 min high (console)"],
    ["console_wind_gust_10min_hi_dir", "Gust 10 min dir (console)"],
    ["console_rain_15min_sum", "Rain 15 min (console)"], ["console_rain_1hr_sum", "Rain 1 hour (console)"],
    ["console_rain_24hr_sum", "Rain 24 hours (console)"]);
  const STATS_ROWS = [
    ["temp_5min_avg", "Temp 5 min avg"], ["humidity_1min_avg", "Humidity 1 min avg"],
    ["dew_point_1min_avg", "Dew point 1 min avg"], ["barometer_1min_low", "Barometer 1 min low"],
    ["wind_speed_1min_avg", "Wind 1 min avg"], ["wind_dir_1min_avg", "Wind dir 1 min avg"],
    ["wind_speed_2min_avg", "Wind 2 min avg"], ["wind_dir_2min_avg", "Wind dir 2 min avg"],
    ["wind_speed_10min_avg", "Wind 10 min avg (Brevio)"], ["wind_gust_5min_hi", "Gust 5 min high"],
    ["wind_gust_10min_hi", "Gust 10 min high"], ["rain_1min_sum", "Rain 1 min"], ["rain_1hr_sum", "Rain 1 hour"],
    ["rain_24hr_sum", "Rain 24 hours"], ["solar_5min_avg", "Solar 5 min avg"],
  ];
  const COMPARABLE_NOT = new Set(["wind_dir", "wind_dir_1min_avg", "wind_dir_2min_avg", "sunrise", "sunset",
    "storm_start", "console_wind_gust_10min_hi_dir"]);

  function cell(grid, key, name, keep) {
    const c = document.createElement("div");
    c.className = "cell";
    // Rows every station has are there from the start (as "–"); the extra sensors'
    // appear once they report.
    c.hidden = !keep;
    if (keep) c.dataset.seen = "1";
    c.innerHTML = '<span class="n"></span><span class="v"></span>';
    c.firstChild.textContent = name;
    c.lastChild.dataset.field = key;
    grid.appendChild(c);
    return c;
  }
  const liveCells = new Map(LIVE_ROWS.map(([k, n], i) => [k, cell($("live-grid"), k, n, i < BASE_ROWS)]));
  const statsCells = new Map(STATS_ROWS.map(([k, n]) => [k, cell($("stats-grid"), k, n, true)]));

  let current = null; // the last /api/current document
  let stats = null;
  const lastValue = new Map(); // field -> last raw value, for the change marks
  const lastStat = new Map();

  function showValue(el, entry, key, prev) {
    const kind = el.dataset.kind || kindOf(entry.unit);
    el.textContent = fmt(kind, entry.value);
    if (prev) mark(el, changeCode(prev.get(key), entry.value, !COMPARABLE_NOT.has(key)));
  }

  function render(doc, isNew) {
    current = doc;
    const v = doc.values || {};
    for (const el of document.querySelectorAll("[data-field]")) {
      const key = el.dataset.field;
      const entry = (el.closest("#stats-grid") ? (stats && stats.values) || {} : v)[key];
      if (!entry) continue;
      if (el.closest("#stats-grid")) continue;
      showValue(el, entry, key, isNew ? lastValue : null);
      const c = liveCells.get(key);
      if (c) c.hidden = entry.value === null && !c.dataset.seen;
      if (c && entry.value !== null) c.dataset.seen = "1";
    }
    if (isNew) for (const [k, e] of Object.entries(v)) lastValue.set(k, e.value);
    const dir = v.wind_dir && v.wind_dir.value;
    if (dir !== null && dir !== undefined) $("needle").style.transform = `rotate(${dir}deg)`;
    $("forecast").textContent = doc.forecast && doc.forecast.text ? doc.forecast.text : "No forecast from the console";
    $("bar_trend").textContent = doc.bar_trend && doc.bar_trend.text ? doc.bar_trend.text : "";
    const st = doc.station || {};
    const fw = st.firmware || {};
    const elev = st.elevation && st.elevation.value !== null ? " · elevation " + fmt("elev", st.elevation.value) : "";
    $("station").textContent = (st.model || "station unknown") + (fw.date ? " · firmware " + fw.date : "") + elev;
    for (const lamp of ["connection", "receive", "aprs", "mqtt"]) {
      const el = $("lamp-" + lamp);
      el.dataset.c = (doc.lamps || {})[lamp] || "gray";
      el.title = LAMP_NAMES[lamp] + ": " + ((doc.lamp_states || {})[lamp] || "off");
    }
    linked = st.connected !== false;
    // The console stamps its packets by its own clock; shown here in the viewer's zone.
    $("time").textContent = doc.time ? "Station's packet time " + new Date(doc.time_ms).toLocaleString() +
      " (your time zone, " + zoneName() + ")" : "\u00a0";
    if (doc.time_ms !== null && doc.age_s !== null) dataAt = Date.now() - doc.age_s * 1000;
    document.body.dataset.packetMs = doc.time_ms === null ? "" : String(doc.time_ms);
    updateAge();
  }

  function renderStats(doc, isNew) {
    stats = doc;
    for (const [key, c] of statsCells) {
      const entry = doc.values[key];
      if (!entry) continue;
      const el = c.lastChild;
      el.textContent = fmt(kindOf(entry.unit), entry.value);
      if (isNew) mark(el, changeCode(lastStat.get(key), entry.value, !COMPARABLE_NOT.has(key)));
      lastStat.set(key, entry.value);
    }
    const w10 = doc.values.wind_speed_10min_avg;
    $("wind10_brevio").textContent = w10 ? fmt("wind", w10.value) : "–";
  }

  const LAMP_NAMES = { connection: "Connection", receive: "Receive", aprs: "APRS", mqtt: "MQTT" };
  function zoneName() {
    const m = -new Date().getTimezoneOffset();
    return "UTC" + (m >= 0 ? "+" : "−") + Math.floor(Math.abs(m) / 60) + (m % 60 ? ":" + String(Math.abs(m) % 60).padStart(2, "0") : "");
  }

  // ---- age of the data ----
  // The console sends a packet every few seconds; this long without one, it is silent.
  const SILENT_SECONDS = 15;
  let dataAt = null; // browser time of the newest packet
  let linked = true; // Brevio's link to the console, as it last said
  function ageText(s) {
    return s < 60 ? s + " s" : s < 3600 ? Math.floor(s / 60) + " min " + (s % 60) + " s"
      : Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  }
  function updateAge() {
    const el = $("age");
    if (dataAt === null) { el.textContent = "no data yet"; el.className = "age warn"; return; }
    const s = Math.max(0, Math.round((Date.now() - dataAt) / 1000));
    el.textContent = ageText(s) + " old";
    el.className = "age" + (s >= 60 ? " old" : s > 5 ? " warn" : "");
    const silent = s >= SILENT_SECONDS || !linked;
    document.body.classList.toggle("silent", silent);
    const note = $("silent");
    note.hidden = !silent;
    if (silent) {
      note.textContent = (linked ? "The console is not sending: " : "Brevio has no link to the console: ") +
        "the values shown are " + ageText(s) + " old.";
    }
  }

  // ---- fetching and the push channel ----
  async function getJson(path) {
    const r = await fetch(path, { cache: "no-store" });
    const body = await r.json();
    if (!r.ok) throw Object.assign(new Error(body.error || r.statusText), { body });
    return body;
  }
  async function loadCurrent() {
    try { render(await getJson("api/current"), false); } catch (e) { if (e.body && e.body.station) render(e.body, false); }
  }
  let statsBusy = false, statsAt = 0;
  async function loadStats(isNew) {
    if (statsBusy || Date.now() - statsAt < 2000) return;
    statsBusy = true;
    try { renderStats(await getJson("api/stats"), isNew); statsAt = Date.now(); } catch (e) { /* no data yet */ }
    statsBusy = false;
  }

  let ws = null, retry = 0;
  function connect() {
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host +
      location.pathname.replace(/[^/]*$/, "") + "api/live";
    ws = new WebSocket(url);
    ws.onopen = () => {
      const again = retry > 0;
      retry = 0;
      $("link").textContent = "linked to Brevio"; $("link").className = "link";
      // After a restart of brevio: everything anew, not only the next packet.
      if (again) { loadStats(false); loadCharts(); }
    };
    ws.onmessage = (ev) => {
      try { render(JSON.parse(ev.data), current !== null); } catch (e) { return; }
      loadStats(true);
    };
    ws.onclose = (ev) => {
      $("link").textContent = "reconnecting to Brevio…"; $("link").className = "link down";
      // Spread out: after a restart of brevio every open page comes back, and not
      // all in the same moment. Turned away as one too many (1013): later still.
      const base = ev && ev.code === 1013 ? 15000 : Math.min(10000, 500 * Math.pow(2, retry++));
      setTimeout(connect, base * (0.5 + Math.random()));
    };
    ws.onerror = () => ws.close();
  }

  // ---- charts ----
  const RANGES = {
    day: { span: 86400, step: 300 }, week: { span: 7 * 86400, step: 1800 },
    month: { span: 30 * 86400, step: 3 * 3600 }, year: { span: 365 * 86400, step: 86400 },
  };
  let range = localStorage.getItem("brevio.range") || "day";
  if (!RANGES[range]) range = "day";
  // daily: over a year, the history pages' chart of the days that takes the place of daily means.
  const CHARTS = [
    { title: "Temperature", kind: "temp", series: [["temp_out", "Outside", "#d9534f"], ["dew_point", "Dew point", "#3c8dbc"]],
      daily: "highLow" },
    { title: "Barometer", kind: "bar", series: [["barometer", "Barometer", "#8e6bbf"]] },
    { title: "Wind", kind: "wind", series: [["wind_speed", "Speed", "#2a9d8f"], ["wind_gust", "Gust", "#e9a23b"]] },
    { title: "Rain", kind: "rain", series: [["rain", "Rain", "#1f77b4"]], bars: true, daily: "rain" },
  ];
  let plots = [];
  let lastHistory = null, lastDays = null;
  function css(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }
  function chartWidth() {
    const box = $("charts");
    const cols = getComputedStyle(box).gridTemplateColumns.split(" ").length;
    return Math.max(200, Math.floor((box.clientWidth - (cols - 1) * 12) / cols));
  }
  // h: an /api/history answer; days: an /api/days answer (the year range), drawn as the
  // daily high and low and rain per day with its running total.
  function drawCharts(h, days) {
    lastHistory = h;
    lastDays = days;
    for (const p of plots) p.destroy();
    plots = [];
    const box = $("charts");
    box.innerHTML = "";
    const times = (h.time_ms || []).map((t) => t / 1000);
    $("charts-note").textContent = times.length ? "Times in your time zone (" + zoneName() + ")."
      : "No history for this range yet.";
    const fg = css("--fg"), grid = css("--line");
    for (const c of CHARTS) {
      if (days && c.daily) {
        plots.push(window.BrevioCharts[c.daily](box, days, { width: chartWidth(), height: 190 }));
        continue;
      }
      const wrap = document.createElement("div");
      wrap.className = "chart";
      const [, unit] = unitOf(c.kind);
      wrap.innerHTML = "<h3></h3>";
      // Rain bars are sums over the step the answer has.
      wrap.firstChild.textContent = (c.bars ? c.title + " per " + stepText(h.step_s) : c.title) + " (" + unit + ")";
      box.appendChild(wrap);
      const [f, , d] = unitOf(c.kind);
      const data = [times];
      for (const [key] of c.series) data.push(((h.values || {})[key] || []).map((v) => (v === null ? null : f(v))));
      const opts = {
        width: chartWidth(), height: 190,
        series: [{}].concat(c.series.map(([, label, color]) => ({
          label, stroke: color, width: 2, fill: c.bars ? color + "55" : undefined,
          paths: c.bars && uPlot.paths.bars ? uPlot.paths.bars({ size: [0.8, 40] }) : undefined,
          value: (u, v) => (v === null || v === undefined ? "–" : v.toFixed(d)),
        }))),
        axes: [
          { stroke: fg, grid: { stroke: grid }, ticks: { stroke: grid } },
          { stroke: fg, grid: { stroke: grid }, ticks: { stroke: grid }, size: 56,
            values: (u, vals) => vals.map((v) => v.toFixed(d > 2 ? 2 : d)) },
        ],
        scales: { x: { time: true } },
        legend: { live: true },
      };
      plots.push(new uPlot(opts, data, wrap));
    }
  }
  function stepText(s) {
    if (!s) return "record";
    if (s % 86400 === 0) return s === 86400 ? "day" : s / 86400 + " days";
    if (s % 3600 === 0) return s / 3600 + " h";
    return Math.round(s / 60) + " min";
  }
  // The year of days up to the station's today, in its own dates.
  async function yearOfDays() {
    const today = (await getJson("api/summary?period=today")).from;
    const from = new Date(today + "T00:00:00Z");
    from.setUTCDate(from.getUTCDate() - 364);
    return getJson(`api/days?from=${from.toISOString().slice(0, 10)}&to=${today}`);
  }
  let chartsBusy = false;
  async function loadCharts() {
    if (chartsBusy || typeof uPlot === "undefined") return;
    chartsBusy = true;
    const r = RANGES[range];
    const to = Math.floor(Date.now() / 1000);
    const fields = "temp_out,dew_point,barometer,wind_speed,wind_gust,rain";
    try {
      const [history, days] = await Promise.all([
        getJson(`api/history?from=${to - r.span}&to=${to}&step=${r.step}&fields=${fields}`),
        range === "year" ? yearOfDays() : null]);
      drawCharts(history, days);
    } catch (e) {
      $("charts-note").textContent = "History not available: " + e.message;
    }
    chartsBusy = false;
  }
  for (const b of document.querySelectorAll(".ranges button")) {
    b.classList.toggle("on", b.dataset.range === range);
    b.onclick = () => {
      range = b.dataset.range;
      localStorage.setItem("brevio.range", range);
      for (const o of document.querySelectorAll(".ranges button")) o.classList.toggle("on", o === b);
      loadCharts();
    };
  }
  addEventListener("resize", () => { for (const p of plots) p.setSize({ width: chartWidth(), height: 190 }); });

  function setUnits(m) {
    metric = m;
    localStorage.setItem(UNITS_KEY, m ? "metric" : "us");
    $("units-us").classList.toggle("on", !m);
    $("units-metric").classList.toggle("on", m);
    if (current) render(current, false);
    if (stats) renderStats(stats, false);
    if (lastHistory) drawCharts(lastHistory, lastDays);
  }
  $("units-us").onclick = () => setUnits(false);
  $("units-metric").onclick = () => setUnits(true);

  // Compass ticks every 30°.
  const ticks = $("ticks");
  for (let a = 0; a < 360; a += 30) {
    const t = document.createElementNS("http://www.w3.org/2000/svg", "line");
    t.setAttribute("class", "tick");
    t.setAttribute("y1", "-100"); t.setAttribute("y2", a % 90 ? "-92" : "-88");
    t.setAttribute("transform", `rotate(${a})`);
    ticks.appendChild(t);
  }

  setUnits(metric);
  loadCurrent();
  loadStats(false);
  loadCharts();
  connect();
  setInterval(() => loadStats(true), 10000);
  setInterval(() => { fadeTick(); updateAge(); }, 1000);
  setInterval(loadCharts, 5 * 60 * 1000);
})();
