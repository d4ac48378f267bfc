// The Today card and the history pages in a real browser (Debian's chromium,
// headless, over playwright-core), against brevio (headless) and vpsim with a
// prefilled archive, everything on 127.0.0.1:
//  1. the Today card shows the same outside-temperature high as /api/summary;
//  2. a past day opened from the history page shows that day's archive values;
//  3. the records page lists the store's record high (/api/records);
//  4. the live page's year range draws the daily high and low and the rain per
//     day with its running total from /api/days, as the history pages do.
// Prints how long the Today card took to its first paint on a phone-sized page.
// With --pictures DIR it also saves the pictures of the README and docs/ (Today
// card, records, a past month, the wind rose; phone and desktop width).
// Exit status 77: chromium or playwright-core missing (the test is skipped).
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const CHROMIUM = "/usr/bin/chromium";
const arg = (name) => { const i = process.argv.indexOf(name); return i > 0 ? process.argv[i + 1] : undefined; };
const BIN = arg("--bin") || path.resolve("build/bin");
const PICTURES = arg("--pictures");
const PREFILL = arg("--prefill-days") || "8";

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
async function until(what, fn, ms = 15000) {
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

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brevio-history-pages-"));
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
  // Half-hourly records keep more days in the console's ring of 2560.
  const vpsim = start("vpsim", ["--tcp", "127.0.0.1:0", "--interval", "2000", "--prefill-days", PREFILL,
    "--archive-interval", Number(PREFILL) > 8 ? "30" : "5"]);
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
    `[Station]\nStationName=Hilltop\nElevation=550\n[APRS]\nAprsLatDegs=47\nAprsLatMins=36\nAprsLongDegs=122\nAprsLongMins=19\n`);
  start("brevio", ["--headless", "--quiet", "--data-dir", dir]);
  const base = `http://127.0.0.1:${webPort}/`;
  const api = async (p) => (await fetch(base + p, { cache: "no-store" })).json();
  // The console's archive is read at the connect: the days are in the store then.
  const all = await until("the prefilled days in the history store", async () => {
    const s = await api("api/summary?period=all");
    return s.days >= Math.min(Number(PREFILL), 8) ? s : null;
  }, 60000);
  console.log(`store: ${all.days} days from ${all.from} to ${all.to}`);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const f1 = (v) => v.toFixed(1) + " °F";

  // 1. The Today card's high is /api/summary's high; its first paint is timed. Live
  // packets may raise the high while the test looks: the card shows what its own
  // /api/summary said, and that lies between what the API said before and after.
  const highOf = (doc) => doc.values.temp_out.high.value;
  const before = highOf(await api("api/summary?period=today"));
  // The moment the card's first row is in the page, noted by the page itself.
  await page.addInitScript(() => {
    new MutationObserver((list, observer) => {
      if (document.querySelector('#today tr[data-q="temp_out"]')) {
        window.brevioCardMs = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const t0 = Date.now();
  const cardResponse = page.waitForResponse((r) => r.url().includes("api/summary?period=today"));
  await page.goto(base);
  const cardDoc = await (await cardResponse).json();
  await page.locator('#today tr[data-q="temp_out"] td.high .v').waitFor();
  // From the page's navigation start to the card's rows being there, and the same from
  // the test's side, with the browser's round trips and the charts drawn meanwhile.
  const firstPaint = Math.round(await page.evaluate(() => window.brevioCardMs));
  const seen = Date.now() - t0;
  const shownToday = await page.locator('#today tr[data-q="temp_out"] td.high .v').innerText();
  const after = highOf(await api("api/summary?period=today"));
  if (shownToday !== f1(highOf(cardDoc)) || highOf(cardDoc) < before || highOf(cardDoc) > after)
    throw new Error(`the Today card shows ${shownToday}; /api/summary said ${before}, ${highOf(cardDoc)}, ${after}`);
  console.log(`1. Today card and /api/summary agree: ${shownToday} (${firstPaint} ms from the ` +
    `navigation's start to the card's first paint, ${seen} ms as the test saw it; phone size)`);

  // 2. A past day: the day before yesterday, its archive values in the page's table.
  const day = (await api("api/summary?period=yesterday")).from;
  const back = new Date(day + "T00:00:00Z");
  back.setUTCDate(back.getUTCDate() - 1);
  const past = back.toISOString().slice(0, 10);
  const s = await api(`api/summary?from=${past}&to=${past}`);
  const h = await api(`api/history?from=${s.from_ms / 1000 + 1}&to=${s.to_ms / 1000 + 1}&step=0&fields=temp_out`);
  await page.goto(base + "history.html#day=" + past);
  await page.locator("#day-records tbody tr").first().waitFor({ state: "attached" });
  const cells = await page.locator('#day-records td[data-f="temp_out"]').allTextContents();
  const want = h.values.temp_out.map((v) => (v === null ? "–" : f1(v)));
  if (cells.length !== want.length || cells.some((c, i) => c !== want[i]))
    throw new Error(`the day ${past} shows ${cells.length} records (${cells.slice(0, 3)}), the archive has ` +
      `${want.length} (${want.slice(0, 3)})`);
  const shownHigh = await page.locator('tr[data-q="temp_out"] td').first().locator(".v").innerText();
  if (shownHigh !== f1(s.values.temp_out.high.value))
    throw new Error(`the day's high is shown as ${shownHigh}, the store has ${s.values.temp_out.high.value}`);
  console.log(`2. ${past}: the page shows the day's ${cells.length} archive records and its high ${shownHigh}`);

  // 3. The records page lists the store's record high (which only rises meanwhile).
  const recordBefore = (await api("api/records")).all_time[0].value;
  await page.goto(base + "history.html#records");
  const recordCell = page.locator('#records-all tr[data-r="temp_out_high"] td.v');
  await recordCell.waitFor();
  const recordHigh = await recordCell.innerText();
  const recordAfter = (await api("api/records")).all_time[0].value;
  if (![recordBefore, recordAfter].map(f1).includes(recordHigh))
    throw new Error(`the record high is shown as ${recordHigh}, /api/records has ${recordBefore} .. ${recordAfter}`);
  console.log(`3. the records page lists the record high ${recordHigh}`);

  // 4. The live page's year of charts: high and low, rain per day and its total.
  await page.evaluate(() => localStorage.setItem("brevio.range", "year"));
  const daysResponse = page.waitForResponse((r) => r.url().includes("api/days?"));
  await page.goto(base);
  const days = await (await daysResponse).json();
  await until("the year's charts", async () => (await page.locator("#charts .chart").count()) === 4);
  const titles = await page.locator("#charts .chart h3").allTextContents();
  const legend = await page.locator("#charts .chart").first().locator(".u-legend th").allTextContents();
  const rainLegend = await page.locator("#charts .chart").last().locator(".u-legend th").allTextContents();
  const withData = days.temp_out_high.filter((v) => v !== null).length;
  if (titles[0] !== "Daily high and low" || titles[3] !== "Rain" || !legend.join().includes("High") ||
    !legend.join().includes("Low") || !rainLegend.join().includes("Total") || withData < 1 || days.day.length !== 365)
    throw new Error(`the year's charts are ${JSON.stringify(titles)} (${legend} / ${rainLegend}), ` +
      `/api/days gave ${days.day.length} days, ${withData} with a high`);
  console.log(`4. the live page's year: ${titles.join(", ")}; ${withData} of ${days.day.length} days with a high`);
  await page.evaluate(() => localStorage.removeItem("brevio.range"));

  if (PICTURES) {
    fs.mkdirSync(PICTURES, { recursive: true });
    // The month before the running one: a whole past month.
    const lastMonth = new Date(all.to.slice(0, 7) + "-01T00:00:00Z");
    lastMonth.setUTCDate(0);
    const month = lastMonth.toISOString().slice(0, 7);
    const shots = [["today", ""], ["records", "history.html#records"], ["month", `history.html#month=${month}`],
      ["windrose", "history.html#windrose=12m"], ["climate", `history.html#climate=${month}`],
      ["day", "history.html#day=" + past], ["calendar", `history.html#calendar=${month}`]];
    for (const [width, height, name] of [[390, 844, "phone"], [1280, 900, "desktop"]]) {
      const p = await browser.newPage({ viewport: { width, height } });
      for (const [what, url] of shots) {
        await p.goto(base + url);
        await sleep(1500);
        const file = path.join(PICTURES, `history-${what}-${name}.png`);
        // The card alone, without the page's header standing over it.
        if (what === "today") {
          await p.evaluate(() => { document.querySelector("header").style.position = "static"; });
          await p.locator("#today").screenshot({ path: file });
        }
        else await p.screenshot({ path: file, fullPage: name === "desktop" || what === "windrose" });
        console.log("picture:", file);
      }
      await p.close();
    }
  }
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
