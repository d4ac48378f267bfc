// brevio's live page in a real browser: Debian's chromium, headless, driven over the
// DevTools protocol by playwright-core (no browser download). Against brevio
// (headless) and vpsim, everything on 127.0.0.1:
//  1. the page shows the same outside temperature as /api/current within 10 s;
//  2. when a new packet brings another value, the page shows it without a reload;
//  3. after brevio restarts, the page reconnects by itself and shows new packets;
//  4. the layout barely moves while the first data arrives (cumulative layout shift
//     below 0.1 at phone width), and every text meets 4.5:1 contrast, light and dark;
//  5. while the console is silent the page says so and dims the values, and takes
//     that back when packets come again.
// Exit status 77: chromium or playwright-core missing (the test is skipped).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const CHROMIUM = "/usr/bin/chromium";
const binIndex = process.argv.indexOf("--bin");
const BIN = binIndex > 0 ? process.argv[binIndex + 1] : path.resolve("build/bin");

function skip(why) {
  console.log("SKIPPED: " + why);
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) skip(`${CHROMIUM} is not installed (scripts/setup installs it)`);
let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch (e) {
  skip("playwright-core is not installed (npm ci in tests/browser; scripts/setup does it)");
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e.message; }
    await sleep(200);
  }
  throw new Error(`timed out: ${what} (last: ${JSON.stringify(last)})`);
}
function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brevio-browser-"));
const children = [];
function start(program, args) {
  const child = spawn(path.join(BIN, program), args, { stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.on("data", (d) => fs.appendFileSync(path.join(dir, program + ".err"), d));
  children.push(child);
  return child;
}
function stop(child) {
  if (child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => { child.once("exit", resolve); process.kill(child.pid, "SIGTERM"); });
}

let browser;
let failed = false;
try {
  const vpsim = start("vpsim", ["--tcp", "127.0.0.1:0", "--interval", "1000"]);
  const consolePort = await new Promise((resolve, reject) => {
    readline.createInterface({ input: vpsim.stdout }).on("line", (l) => {
      const m = /^tcp .*:(\d+)$/.exec(l.trim());
      if (m) resolve(Number(m[1]));
    });
    vpsim.once("exit", () => reject(new Error("vpsim ended")));
  });
  const webPort = await freePort();
  fs.writeFileSync(path.join(dir, "Tolvane.ini"),
    `[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=${consolePort}\nAutoConnect=1\n` +
    `[Web]\nWebEnabled=1\nWebAddress=127.0.0.1\nWebPort=${webPort}\n` +
    // A frost level above anything the simulator makes: the alarm banner shows.
    `[Alarms]\nFrostEnabled=1\nFrostBelow=200\n`);
  const startBrevio = () => start("brevio", ["--headless", "--quiet", "--data-dir", dir]);
  let brevio = startBrevio();
  const base = `http://127.0.0.1:${webPort}/`;
  const api = async (p) => (await fetch(base + p, { cache: "no-store" })).json();
  await until("brevio's first packet", async () => (await fetch(base + "healthz")).status === 200, 30000);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  // Layout shifts from the first paint on, as the browser counts them for CLS.
  await page.addInitScript(() => {
    window.brevioShift = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (!e.hadRecentInput) window.brevioShift += e.value;
    }).observe({ type: "layout-shift", buffered: true });
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(base);
  await page.evaluate(() => { window.brevioNotReloaded = true; });
  const shown = () => page.locator("#temp_out").innerText();
  const expected = (doc) => doc.values.temp_out.value.toFixed(1) + " °F";

  // 1. The same outside temperature as the API, within 10 s.
  await until("the page shows /api/current's outside temperature", async () => {
    const want = expected(await api("api/current"));
    return (await shown()) === want ? want : null;
  });
  console.log("1. page and /api/current agree:", await shown());

  // 2. A new value reaches the page without a reload.
  const first = await page.evaluate(() => document.body.dataset.packetMs);
  const firstWind = await page.locator("#wind_speed_c").textContent();
  const changed = await until("a packet with another outside temperature or wind speed", async () => {
    const doc = await api("api/current");
    const wind = doc.values.wind_speed.value.toFixed(0) + " mph";
    return String(doc.time_ms) !== first && (expected(doc) !== (await shown()) || wind !== firstWind) ? doc : null;
  }, 120000);
  await until("the page shows the new packet's values", async () => {
    const ms = Number(await page.evaluate(() => document.body.dataset.packetMs));
    return ms >= changed.time_ms && (await page.evaluate(() => window.brevioNotReloaded === true));
  });
  console.log("2. a new value arrived without a reload");

  // 3. brevio restarts; the page reconnects by itself.
  await stop(brevio);
  await until("the page notices that brevio is gone",
    async () => (await page.locator("#link").innerText()).includes("reconnecting"));
  const restartedAt = Date.now();
  brevio = startBrevio();
  await until("the page is live again with a packet of the new brevio", async () => {
    const live = (await page.locator("#link").innerText()) === "linked to Brevio";
    const ms = Number(await page.evaluate(() => document.body.dataset.packetMs));
    return live && ms >= restartedAt - 1000 && (await page.evaluate(() => window.brevioNotReloaded === true));
  }, 30000);
  console.log("3. the page recovered after the restart");

  // 4a. The frost alarm is in the banner above the page.
  await until("the alarm banner names the frost alarm", async () =>
    (await page.locator("#alarm-banner").isVisible()) &&
    (await page.locator("#alarm-banner .alarm[data-key=Frost]").innerText()).includes("Frost: "));
  console.log("4a. the alarm banner shows:", await page.locator("#alarm-banner").innerText());
  // 4. Layout shift of a fresh load, and contrast in both schemes.
  for (const scheme of ["light", "dark"]) {
    const fresh = await browser.newPage({ viewport: { width: 390, height: 844 }, colorScheme: scheme });
    await fresh.addInitScript(() => {
      window.brevioShift = 0;
      window.brevioShifts = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          if (e.hadRecentInput) continue;
          window.brevioShift += e.value;
          window.brevioShifts.push(e.value.toFixed(3) + " " + (e.sources || []).map((x) => x.node ?
            (x.node.id || x.node.className || x.node.nodeName) + ":" + JSON.stringify([x.previousRect.y, x.currentRect.y, x.previousRect.height, x.currentRect.height]) : "?").join(","));
        }
      }).observe({ type: "layout-shift", buffered: true });
    });
    await fresh.goto(base);
    await until("the fresh page shows values and charts", async () =>
      (await fresh.locator("#temp_out").innerText()) !== "–" && (await fresh.locator("#charts canvas").count()) > 0);
    await sleep(1500);
    const shift = await fresh.evaluate(() => window.brevioShift);
    // The lowest contrast of any visible text against what lies behind it.
    const worst = await fresh.evaluate(() => {
      const rgb = (s) => (s.match(/[\d.]+/g) || []).map(Number);
      const lum = ([r, g, b]) => [r, g, b].map((c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; })
        .reduce((a, c, i) => a + c * [0.2126, 0.7152, 0.0722][i], 0);
      const behind = (el) => {
        // The colours behind el, blended from the page up.
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
          if (e.namespaceURI.endsWith("svg")) continue; // SVG shapes paint no background
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.length >= 3 && (c.length < 4 || c[3] > 0)) layers.push(c);
        }
        let out = [255, 255, 255];
        for (const c of layers.reverse()) {
          const a = c.length > 3 ? c[3] : 1;
          out = out.map((v, i) => v * (1 - a) + c[i] * a);
        }
        return out;
      };
      let low = { ratio: 99 };
      for (const el of document.querySelectorAll("body *")) {
        if (!el.offsetParent && el.tagName !== "text") continue;
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
        if (!own) continue;
        const st = getComputedStyle(el);
        if (st.visibility === "hidden" || st.display === "none" || Number(st.opacity) === 0) continue;
        const fg = rgb(el.namespaceURI.endsWith("svg") ? st.fill : st.color);
        const l1 = lum(fg), l2 = lum(behind(el));
        const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
        if (ratio < low.ratio) low = { ratio, text: el.textContent.trim().slice(0, 40), cls: el.className.baseVal ?? el.className };
      }
      return low;
    });
    console.log(`4. ${scheme}: layout shift ${shift.toFixed(3)}, lowest text contrast ${worst.ratio.toFixed(2)} (${worst.text})`);
    if (shift >= 0.1)
      throw new Error(`layout shift ${shift} in ${scheme}: ` + (await fresh.evaluate(() => window.brevioShifts.join("; "))));
    if (worst.ratio < 4.5) throw new Error(`text "${worst.text}" (${worst.cls}) has contrast ${worst.ratio.toFixed(2)} in ${scheme}`);
    await fresh.close();
  }

  // 5. The console goes silent (vpsim stopped in its tracks), then sends again.
  process.kill(vpsim.pid, "SIGSTOP");
  await until("the page says the console is silent", async () => {
    const note = page.locator("#silent");
    return (await note.isVisible()) && /not sending|no link/.test(await note.innerText()) &&
      (await page.evaluate(() => document.body.classList.contains("silent")));
  }, 40000);
  process.kill(vpsim.pid, "SIGCONT");
  await until("the page takes it back when packets come again", async () =>
    !(await page.locator("#silent").isVisible()) && !(await page.evaluate(() => document.body.classList.contains("silent"))),
  90000);
  console.log("5. the silent console was said and taken back");
  if (errors.length) throw new Error("errors on the page: " + errors.join("; "));
  console.log("PASSED");
} catch (e) {
  failed = true;
  console.error("FAILED: " + e.message);
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith(".err")))
    console.error(`--- ${f}\n` + fs.readFileSync(path.join(dir, f), "utf8").slice(-2000));
} finally {
  if (browser) await browser.close();
  for (const c of children.reverse()) await stop(c);
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
