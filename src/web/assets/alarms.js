// The alarm banner: while an alarm is active a red band above the page names it.
// Asks /api/alarms every ten seconds; the page works the same without it.
(function () {
  "use strict";
  const banner = document.createElement("div");
  banner.id = "alarm-banner";
  banner.setAttribute("role", "alert");
  banner.hidden = true;
  Object.assign(banner.style, {
    background: "#b00020", color: "#fff", padding: "0.6em 1em", fontWeight: "600",
    fontSize: "1.05em", lineHeight: "1.5"
  });
  document.body.insertBefore(banner, document.body.firstChild);

  function show(active) {
    banner.textContent = "";
    for (const a of active) {
      const line = document.createElement("div");
      line.className = "alarm";
      line.dataset.key = a.key;
      line.textContent = "\u26a0 " + a.text;
      banner.appendChild(line);
    }
    banner.hidden = active.length === 0;
  }

  async function poll() {
    try {
      const r = await fetch("api/alarms", { cache: "no-store" });
      if (r.ok) show((await r.json()).active || []);
    } catch (e) {
      // The server is away: the banner keeps what it last knew.
    }
  }
  poll();
  setInterval(poll, 10000);
})();
