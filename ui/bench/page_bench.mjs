// The built page in Debian's chromium with libraries of 1,000, 10,000 and
// 100,000 bookmarks: the snapshot applied and first drawn, one search after a
// keystroke, the cards in the page, and scrolling from the top to the end.
// Prints its figures; run `npm run build` first. Usage: node bench/page_bench.mjs [sizes…]
// BENCH_PROFILE=load|search|scroll also prints the functions that took most
// time in that phase (build with `npx vite build --minify false` for names).
import { readFileSync, existsSync } from "node:fs";
import { dirname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const DIST = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
const ORIGIN = "http://orvik.test";
const sizes = process.argv.slice(2).map(Number).filter(Boolean);
const SIZES = sizes.length > 0 ? sizes : [1000, 10000, 100000];
const VIEWPORT = { width: 1280, height: 860 };
const SCROLL_FRAMES = 150;

const WORDS = "quiet corner web garden tomato bread alpine river notes reading lamp harbor orbit maple signal cedar".split(" ");

function snapshotText(n) {
  const bookmarks = [];
  const start = Date.parse("2023-01-01T00:00:00Z");
  const collections = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, name: `Collection ${i}`, color: "#e87752", createdAt: "2023-01-01T00:00:00+00:00" }));
  const tags = new Map();
  for (let i = 0; i < n; i++) {
    const w = (k) => WORDS[(i * 7 + k * 13) % WORDS.length];
    const site = `site${i % 700}.example.com`;
    const t = [`${w(1)}`, `topic${i % 40}`];
    for (const tag of t) tags.set(tag, (tags.get(tag) ?? 0) + 1);
    const created = new Date(start + i * 45 * 60_000).toISOString().replace("Z", "+00:00");
    bookmarks.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      url: `https://${site}/articles/${i}/${w(2)}-${w(3)}-and-${w(4)}`,
      title: `${w(0)} ${w(1)} and the ${w(2)} of ${w(3)} number ${i}`,
      description: `A description of some length about ${w(4)} and ${w(5)}, written for the cards and the search, number ${i}.`,
      imageUrl: null,
      faviconUrl: null,
      siteName: `Site ${i % 700}`,
      author: i % 3 === 0 ? `Author ${i % 90}` : null,
      publishedAt: null,
      domain: site,
      tags: t,
      collectionId: i % 5 === 0 ? `c${i % 12}` : null,
      favorite: i % 11 === 0,
      archived: i % 29 === 0,
      notes: i % 4 === 0 ? `note about ${w(6)}` : null,
      createdAt: created,
      updatedAt: created,
      lastOpenedAt: null,
      openCount: i % 17,
      archive: { mode: "none", folder: null, updatedAt: null, htmlAvailable: false, textAvailable: false },
    });
  }
  return JSON.stringify({
    version: 4,
    bookmarks,
    collections,
    savedQueries: [],
    tags: [...tags].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count || a.name.localeCompare(b.name)),
    dataPath: "/bench/orvik.sqlite3",
    dataDirectory: "/bench",
    dataFileName: "orvik.sqlite3",
    archiveDirectory: "/bench/archives",
    pendingArchives: [],
  });
}

// The stand-in message handler: the snapshot text is fetched before the
// page asks, so the measurement starts when the answer is handed over. The
// search delay's timer is timed: its callback is the applied search.
function standIn() {
  const ready = fetch("/bench-snapshot.json").then((r) => r.text());
  window.__bench = { searches: [] };
  const realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = (fn, delay, ...rest) =>
    realSetTimeout(
      delay === 250
        ? () => {
            const begin = performance.now();
            fn(...rest);
            window.__bench.searches.push(performance.now() - begin);
          }
        : fn,
      delay,
      ...rest,
    );
  const answer = (value) => JSON.stringify(value);
  window.webkit = {
    messageHandlers: {
      orvik: {
        async postMessage(message) {
          if (message.op === "window.is_maximized") return "false";
          if (message.op) return "null";
          switch (message.cmd) {
            case "get_snapshot": {
              const text = await ready;
              window.__bench.handed = performance.now();
              new MutationObserver((_, observer) => {
                if (!document.querySelector(".bookmark-card")) return;
                observer.disconnect();
                window.__bench.drawn = performance.now();
                requestAnimationFrame(() => setTimeout(() => (window.__bench.painted = performance.now()), 0));
              }).observe(document.getElementById("app"), { childList: true, subtree: true });
              return text;
            }
            case "get_security_status":
              return answer({ passwordConfigured: false, timeoutMinutes: 15, locked: false });
            case "get_api_server_status":
              return answer({ enabled: false, interface: "localhost", port: 9876, running: false, url: "http://localhost:9876", error: null });
            case "search_archive_terms":
              return "[]";
            default:
              throw new Error(`Command ${message.cmd} not found`);
          }
        },
      },
    },
  };
}

// The functions that took the most time of a CPU profile, by self time.
function printProfile(profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}:${f.columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000);
  });
  console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`).join("\n"));
}

async function measure(browser, n) {
  const text = snapshotText(n);
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    if (url.pathname === "/bench-snapshot.json") return route.fulfill({ status: 200, contentType: "application/json", body: text });
    const file = join(DIST, normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(DIST) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
    const type = file.endsWith(".html") ? "text/html" : file.endsWith(".js") ? "text/javascript" : "text/css";
    return route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
  });
  await context.addInitScript(standIn);
  const page = await context.newPage();
  const loadProfile = process.env.BENCH_PROFILE === "load" ? await context.newCDPSession(page) : null;
  if (loadProfile) {
    await loadProfile.send("Profiler.enable");
    await loadProfile.send("Profiler.start");
  }
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => window.__bench.painted !== undefined, null, { timeout: 120_000 });
  if (loadProfile) printProfile((await loadProfile.send("Profiler.stop")).profile);
  const first = await page.evaluate(() => ({ drawn: window.__bench.drawn - window.__bench.handed, painted: window.__bench.painted - window.__bench.handed }));
  const cards = await page.locator(".bookmark-card").count();
  const screens = await page.evaluate(() => {
    const content = document.querySelector(".content");
    const card = document.querySelector(".bookmark-card").getBoundingClientRect();
    const columns = document.querySelector(".bookmark-virtualizer").dataset.virtualView === "list" ? 1 : Math.max(1, Math.round(content.clientWidth / card.width));
    return Math.ceil((2 * content.clientHeight) / card.height) * columns;
  });

  // One search: a keystroke, then the applied query after the delay.
  const searchProfile = process.env.BENCH_PROFILE === "search" ? await context.newCDPSession(page) : null;
  if (searchProfile) {
    await searchProfile.send("Profiler.enable");
    await searchProfile.send("Profiler.start");
  }
  const searches = [];
  for (const word of ["r", "garden", "zzzq"]) {
    await page.fill("#global-search", word);
    await page.waitForFunction((count) => window.__bench.searches.length > count, searches.length, { timeout: 60_000 });
    searches.push(await page.evaluate(() => window.__bench.searches.at(-1)));
  }
  if (searchProfile) printProfile((await searchProfile.send("Profiler.stop")).profile);
  await page.fill("#global-search", "");
  await page.waitForFunction((count) => window.__bench.searches.length > count, searches.length, { timeout: 60_000 });
  await page.waitForSelector(".bookmark-card");

  // Scrolling: a fast fling (300 px a frame, 18,000 px/s at 60 frames/s)
  // through the top, the middle and to the end of the list; and, as the worst
  // case, jumps from the top to the end in even steps that leave no card of
  // the frame before.
  const cdp = process.env.BENCH_PROFILE === "scroll" ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.start");
  }
  const scroll = await page.evaluate(
    ({ frames, fling }) =>
      new Promise((resolve) => {
        const content = document.querySelector(".content");
        const end = () => content.scrollHeight - content.clientHeight;
        const gaps = [];
        let maxCards = 0;
        const run = (positions) =>
          new Promise((done) => {
            let i = 0;
            let last = null;
            const step = (now) => {
              if (last !== null) gaps.push(now - last);
              last = now;
              maxCards = Math.max(maxCards, document.querySelectorAll(".bookmark-card").length);
              if (i >= positions.length) return done();
              content.scrollTop = positions[i++]();
              requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          });
        const stretch = (from) => Array.from({ length: frames }, (_, k) => () => Math.min(end(), from() + k * fling));
        (async () => {
          await run(stretch(() => 0));
          await run(stretch(() => Math.round(end() / 2)));
          await run(stretch(() => Math.max(0, end() - frames * fling)));
          const reached = content.scrollTop >= end() - 2;
          const flingGaps = gaps.splice(0);
          await run(Array.from({ length: frames }, (_, k) => () => Math.round((end() * (k + 1)) / frames)));
          const stat = (list) => {
            const sorted = [...list].sort((a, b) => a - b);
            const total = list.reduce((a, b) => a + b, 0);
            return { fps: (list.length * 1000) / total, worst: sorted.at(-1), p95: sorted[Math.floor(sorted.length * 0.95)] };
          };
          resolve({ fling: stat(flingGaps), jumps: stat(gaps), maxCards, reached });
        })();
      }),
    { frames: SCROLL_FRAMES, fling: 300 },
  );
  if (cdp) printProfile((await cdp.send("Profiler.stop")).profile);
  await context.close();
  return { first, cards, screens, searches, scroll };
}

const browser = await chromium.launch({
  executablePath: process.env.ORVIK_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
console.log(`== page benchmark: chromium, ${VIEWPORT.width} × ${VIEWPORT.height}, grid view ==`);
for (const n of SIZES) {
  const r = await measure(browser, n);
  const target = n >= 100000 ? { drawn: 1500, search: 300 } : n >= 10000 ? { drawn: 150, search: 30 } : null;
  const mark = (value, limit) => (limit ? ` (target ≤ ${limit} ms)` : "");
  console.log(`${n.toLocaleString("en")} bookmarks:`);
  console.log(`  snapshot applied and drawn: ${r.first.drawn.toFixed(1)} ms; to the next frame ${r.first.painted.toFixed(1)} ms${mark(0, target?.drawn)}`);
  console.log(`  one search after a keystroke ("r", "garden", "zzzq"): ${r.searches.map((s) => s.toFixed(1)).join(" / ")} ms${mark(0, target?.search)}`);
  console.log(`  cards in the page: ${r.cards} after the first draw, at most ${r.scroll.maxCards} while scrolling; two screens hold about ${r.screens}`);
  const line = (s) => `${s.fps.toFixed(1)} frames/s, slowest frame ${s.worst.toFixed(1)} ms, 95th percentile ${s.p95.toFixed(1)} ms`;
  console.log(`  scrolling, a fling of 300 px a frame through top, middle and end: ${line(r.scroll.fling)}${r.scroll.reached ? "" : " (end not reached)"} (target ≥ 30 frames/s)`);
  console.log(`  scrolling, top to end in ${SCROLL_FRAMES} jumps (every card new each frame): ${line(r.scroll.jumps)}`);
}
await browser.close();
