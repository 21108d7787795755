// The real window at several library sizes: the test build of the program
// under its own Xvfb, driven through WebKitWebDriver as a person would use it.
// For each size it prints
//  - launch → first cards painted (seen on the screen), beside the launch of
//    an empty library (to its library view drawn), its floor;
//  - favourite click → card painted: a real click on a card's star, timed in
//    the page from the input event to the second animation frame after the
//    star changed, beside the same click at the smallest size;
//  - the bytes that crossed the bridge for that one change, both ways (every
//    message to the shell and its answer, every event the shell dispatched
//    and every response fetched from the page's own scheme), beside the
//    floor of 4 KB plus the changed record;
//  - the longest time the GTK main loop did not answer around the click
//    (the test build's main-loop probe), beside the same around a click
//    that changes nothing;
//  - resident memory of the program and every process below it after the
//    launch and after all changes.
// The launch is timed from the session request (the driver starts the
// program) to the screen showing it; the changes toggle the first card's star.
// The bridge is counted inside the page, so a new way for the shell to reach
// the page (another message handler, a script it runs that is not a shell
// event) must be counted in installInstruments too.
// Usage: node window_bench.mjs --program <test build of orvik> --tool <orvik_window_bench_tool>
//          [--sizes 1000,10000,100000] [--changes 20] [--launches 3] [--json <file>]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { cpus, tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { parseArgs } from "node:util";

const { values: options } = parseArgs({
  options: {
    program: { type: "string" },
    tool: { type: "string" },
    sizes: { type: "string", default: "1000,10000,100000" },
    changes: { type: "string", default: "20" },
    launches: { type: "string", default: "3" },
    json: { type: "string" },
  },
});
if (!options.program || !options.tool) {
  console.error("usage: window_bench.mjs --program <orvik test build> --tool <orvik_window_bench_tool> [--sizes 1000,10000,100000] [--changes 20] [--launches 3] [--json file]");
  process.exit(2);
}
const program = realpathSync(options.program);
const tool = realpathSync(options.tool);
const sizes = options.sizes.split(/[ ,]+/).filter(Boolean).map(Number);
const changes = Number(options.changes);
const launches = Math.max(1, Number(options.launches));
if (sizes.some((n) => !Number.isInteger(n) || n <= 0) || !(changes >= 1)) {
  console.error("sizes are whole numbers above 0, changes at least 1");
  process.exit(2);
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const BRIDGE_ALLOWANCE = 4096;
// A wait of the main loop this long still counts as answering when the
// launch settles.
const SETTLED_STALL_MS = 50;
const work = mkdtempSync(join(tmpdir(), "orvik-window-bench-"));
const probeFile = join(work, "main-loop.txt");
const children = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowUs = () => Number(process.hrtime.bigint() / 1000n);
const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const env = {
  ...process.env,
  LANG: "C.UTF-8",
  GSETTINGS_BACKEND: "memory",
  NO_AT_BRIDGE: "1",
  WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  HOME: join(work, "home"),
  XDG_DATA_HOME: join(work, "data"),
  XDG_CONFIG_HOME: join(work, "config"),
  XDG_CACHE_HOME: join(work, "cache"),
  ORVIK_MAIN_LOOP_PROBE: probeFile,
};
const dataFolder = join(env.XDG_DATA_HOME, "com.orvik.bookmarks");

function cleanup() {
  for (const child of children.reverse()) {
    try {
      child.kill("SIGKILL");
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
}
process.on("SIGINT", () => {
  cleanup();
  process.exit(130);
});

// ---- the display and the driver ----

async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  env.DISPLAY = await new Promise((resolve, reject) => {
    createInterface({ input: xvfb.stdio[3] }).once("line", (line) => resolve(`:${line.trim()}`));
    xvfb.once("exit", () => reject(new Error("Xvfb did not start")));
  });
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

let base = "";
let driver = null;
let session = "";

async function startDriver() {
  const port = await freePort();
  driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  children.push(driver);
  base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    if (await fetch(`${base}/status`).then(() => true, () => false)) return;
    await sleep(100);
  }
  throw new Error("WebKitWebDriver did not answer");
}

async function wd(method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (answer.value && answer.value.error) throw new Error(`${method} ${path}: ${answer.value.error}: ${answer.value.message}`);
  return answer.value;
}

// A function of this file run in the page with the given arguments.
const run = (fn, ...args) => wd("POST", `/session/${session}/execute/sync`, { script: `return (${fn})(...arguments);`, args });
// The same, for a function whose last argument is its callback.
const runAsync = (fn, ...args) => wd("POST", `/session/${session}/execute/async`, { script: `(${fn})(...arguments);`, args });

// ---- processes and memory ----

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

function descendants(root) {
  const pids = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
  const parents = new Map(pids.map((pid) => [pid, parentOf(pid)]));
  const tree = [root];
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!tree.includes(pid) && tree.includes(parent)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree;
}

function programPid() {
  for (const pid of descendants(driver.pid)) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) return pid;
    } catch {}
  }
  return 0;
}

function kib(file, key) {
  try {
    const line = readFileSync(file, "utf8").split("\n").find((l) => l.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

// Resident memory of the program and every process below it (the WebKit
// web and network processes), in MiB; PSS shares pages between them.
function memory(root) {
  const processes = descendants(root).map((pid) => {
    let name = "?";
    try {
      name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {}
    return { pid, name, rss: kib(`/proc/${pid}/status`, "VmRSS") / 1024, pss: kib(`/proc/${pid}/smaps_rollup`, "Pss") / 1024 };
  });
  return {
    rss: processes.reduce((sum, p) => sum + p.rss, 0),
    pss: processes.reduce((sum, p) => sum + p.pss, 0),
    processes,
  };
}

// ---- the main-loop probe of the test build ----

function probeRecord() {
  if (!existsSync(probeFile)) return [];
  return readFileSync(probeFile, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(" ").map(Number))
    .map(([sent, waited]) => ({ sent, waited }));
}

// Waits until the record reaches past the moment (µs), then answers the
// longest wait (ms) that overlaps [from, to].
async function longestStall(from, to) {
  for (let i = 0; i < 600; i++) {
    const record = probeRecord();
    if (record.length > 0 && record[record.length - 1].sent >= to) {
      let longest = 0;
      for (const { sent, waited } of record) {
        if (sent <= to && sent + waited >= from) longest = Math.max(longest, waited);
      }
      return longest / 1000;
    }
    await sleep(50);
  }
  throw new Error("the main-loop probe wrote nothing: is the program a test build?");
}

// Waits until the main loop has answered within SETTLED_STALL_MS for half a
// second (at most 30 s), so that memory and the next click do not meet the
// tail of what came before.
async function settle() {
  const start = nowUs();
  for (;;) {
    const now = nowUs();
    const record = probeRecord();
    const recent = record.filter(({ sent }) => sent >= now - 500_000);
    const quiet = recent.length > 0 && recent.every(({ waited }) => waited < SETTLED_STALL_MS * 1000);
    if ((quiet && record[record.length - 1].sent >= now - 150_000 && now - start >= 500_000) || now - start > 30_000_000) return;
    await sleep(100);
  }
}

// ---- the page's instruments ----

// Counts what crosses the bridge while recording: each message to the shell
// and its answer, each shell event, each fetch of the page's own scheme.
// Texts are kept and measured later, so that the click pays nothing for it.
function installInstruments() {
  if (window.__orvikBench) return true;
  const b = { recording: false, messages: [], events: [], fetches: [], click: null };
  b.reset = () => {
    b.messages = [];
    b.events = [];
    b.fetches = [];
  };
  const handler = window.webkit?.messageHandlers?.orvik;
  if (!handler) return "no message handler";
  const prototype = Object.getPrototypeOf(handler);
  const post = prototype.postMessage;
  prototype.postMessage = function (message) {
    const answer = post.call(this, message);
    if (!b.recording) return answer;
    const entry = { message, answer: undefined, failed: false, settled: null };
    b.messages.push(entry);
    entry.settled = answer.then(
      (value) => {
        entry.answer = value;
        return value;
      },
      (reason) => {
        entry.answer = reason instanceof Error ? reason.message : reason;
        entry.failed = true;
        throw reason;
      },
    );
    return entry.settled;
  };
  window.addEventListener(
    "orvik:shell-event",
    (event) => {
      if (b.recording) b.events.push(event.detail);
    },
    true,
  );
  const originalFetch = window.fetch;
  window.fetch = function (input, init) {
    const answer = originalFetch.call(this, input, init);
    if (!b.recording) return answer;
    const entry = { url: String(input?.url ?? input), body: init?.body, copy: null };
    b.fetches.push(entry);
    // The shell's scheme sends no length: a copy of the body is read later.
    return answer.then((response) => {
      entry.copy = response.clone();
      return response;
    });
  };
  window.__orvikBench = b;
  return true;
}

// Starts recording and watches the star of the bookmark: the moment its
// state changes, and the second animation frame after it (painted).
function armClick(id) {
  const b = window.__orvikBench;
  const selector = `[data-action="favorite"][data-id="${CSS.escape(id)}"]`;
  const look = () => {
    const star = document.querySelector(selector);
    return star ? [star.className, star.getAttribute("title"), star.getAttribute("aria-pressed")].join("|") : null;
  };
  const before = look();
  if (before === null) return "no star for the bookmark";
  const click = { armed: performance.now(), input: null, changed: null, painted: null, done: null };
  b.click = click;
  b.reset();
  b.recording = true;
  for (const type of ["pointerdown", "mousedown", "click"]) {
    document.addEventListener(
      type,
      (event) => {
        if (b.click === click && click.input === null) click.input = event.timeStamp;
      },
      { capture: true, once: true },
    );
  }
  const observer = new MutationObserver(() => {
    if (look() === before) return;
    observer.disconnect();
    click.changed = performance.now();
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        click.painted = performance.now();
        click.done?.();
      }),
    );
  });
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  return true;
}

function awaitPainted(done) {
  const click = window.__orvikBench.click;
  const finish = () => done({ armed: click.armed, input: click.input, changed: click.changed, painted: click.painted });
  if (click.painted !== null) finish();
  else click.done = finish;
}

// Stops recording and measures what crossed, in UTF-8 bytes.
async function bridgeBytes(done) {
  const b = window.__orvikBench;
  b.recording = false;
  // An answer may come after the paint (a page that shows the change first).
  await Promise.allSettled(b.messages.map((entry) => entry.settled));
  const encoder = new TextEncoder();
  const bytes = (value) => {
    if (value === undefined || value === null) return 0;
    if (typeof value === "string") return encoder.encode(value).length;
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return value.byteLength;
    return encoder.encode(JSON.stringify(value)).length;
  };
  const calls = b.messages.map(({ message, answer, failed }) => ({
    name: String(message?.cmd ?? message?.op ?? "?"),
    sent: bytes(message),
    answered: bytes(answer),
    failed,
  }));
  const events = b.events.map((detail) => ({ name: String(detail?.event ?? "?"), answered: bytes(detail) }));
  const fetches = [];
  for (const { url, body, copy } of b.fetches) {
    const answered = copy ? await copy.arrayBuffer().then((buffer) => buffer.byteLength, () => null) : null;
    fetches.push({ name: url, sent: bytes(body), answered });
  }
  b.reset();
  done({ calls, events, fetches });
}

function twoFrames(done) {
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
}

function firstStar() {
  const star = document.querySelector('.bookmark-card [data-action="favorite"][data-id]');
  return star ? star.getAttribute("data-id") : null;
}

// ---- one launch, one click ----

function startWatcher() {
  const watcher = spawn(tool, ["watch", env.DISPLAY, "600000"], { env, stdio: ["ignore", "pipe", "inherit"] });
  children.push(watcher);
  const seen = {};
  const waiters = [];
  createInterface({ input: watcher.stdout }).on("line", (line) => {
    const { event, us } = JSON.parse(line);
    seen[event] = us;
    for (const w of [...waiters]) w();
  });
  watcher.once("exit", () => {
    seen.exited = true;
    for (const w of [...waiters]) w();
  });
  const until = (event) =>
    new Promise((resolve) => {
      const check = () => {
        if (seen[event] !== undefined || seen.exited) {
          waiters.splice(waiters.indexOf(check), 1);
          resolve(seen[event]);
        }
      };
      waiters.push(check);
      check();
    });
  return { watcher, until };
}

let app = 0;

async function launch(size) {
  const { watcher, until } = startWatcher();
  const start = nowUs();
  const created = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } },
  });
  session = created.sessionId;
  app = programPid();
  await wd("POST", `/session/${session}/timeouts`, { script: 600_000 });
  const shown = await until("shown");
  const drawn = await until("drawn");
  const cards = size > 0 ? await until("cards") : undefined;
  watcher.kill();
  if (shown === undefined || drawn === undefined || (size > 0 && cards === undefined)) {
    throw new Error(`the library of ${size} was not drawn`);
  }
  const end = size > 0 ? cards : drawn;
  const ms = (us) => (us === undefined ? null : (us - start) / 1000);
  // From the window shown: before it, the program is still starting.
  return { shown: ms(shown), drawn: ms(drawn), cards: ms(cards), stall: await longestStall(shown, end + 200_000) };
}

async function close() {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  session = "";
  if (!app) return;
  const tree = descendants(app);
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  for (let i = 0; i < 100 && tree.some(alive); i++) await sleep(50);
  app = 0;
  // The next launch should not meet this window (its watcher also leaves out
  // the windows it finds at its start).
  const status = await new Promise((resolve) =>
    spawn(tool, ["gone", env.DISPLAY, "30000"], { env, stdio: ["ignore", "ignore", "inherit"] }).once("exit", resolve),
  );
  if (status !== 0) console.log("  (the closed program's window was still on the screen)");
}

async function click(id) {
  // A page loaded again (its process ended) has lost them.
  await run(installInstruments);
  const armed = await run(armClick, id);
  if (armed !== true) throw new Error(`cannot watch the click: ${armed}`);
  const css = `[data-action="favorite"][data-id="${id}"]`;
  const element = (await wd("POST", `/session/${session}/element`, { using: "css selector", value: css }))[ELEMENT];
  const from = nowUs();
  await wd("POST", `/session/${session}/element/${element}/click`, {});
  const times = await runAsync(awaitPainted);
  const to = nowUs();
  // What the change still does right after its paint belongs to it too.
  const stall = await longestStall(from, to + 200_000);
  const crossed = await runAsync(bridgeBytes);
  const sum = (list, key) => list.reduce((total, item) => total + (item[key] ?? 0), 0);
  return {
    ms: times.painted - (times.input ?? times.armed),
    inputSeen: times.input !== null,
    driverMs: (to - from) / 1000,
    stall,
    sent: sum(crossed.calls, "sent") + sum(crossed.fetches, "sent"),
    answered: sum(crossed.calls, "answered") + sum(crossed.events, "answered") + sum(crossed.fetches, "answered"),
    unsized: crossed.fetches.filter((f) => f.answered === null).length,
    crossed,
  };
}

// The floor of the main loop's figure: the same driver, probe and frames
// around a click on the page's subtitle, which changes nothing.
async function idleClick() {
  const element = (await wd("POST", `/session/${session}/element`, { using: "css selector", value: ".page-subtitle" }))[ELEMENT];
  const from = nowUs();
  await wd("POST", `/session/${session}/element/${element}/click`, {});
  await runAsync(twoFrames);
  const to = nowUs();
  return longestStall(from, to + 200_000);
}

// ---- figures ----

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const msText = (ms) => (ms === null || Number.isNaN(ms) ? "—" : ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(0)} ms`);
const bytesText = (n) =>
  n >= 1024 * 1024 ? `${(n / 1048576).toFixed(2)} MiB` : n >= 1024 ? `${(n / 1024).toFixed(1)} KiB` : `${n} B`;
const mibText = (n) => (n >= 1024 ? `${(n / 1024).toFixed(2)} GiB` : `${n.toFixed(0)} MiB`);
const thousands = (n) => n.toLocaleString("en-US");

async function measureSize(size) {
  const result = { size, load: [loadAverage()], launches: [] };
  const seeded = JSON.parse(execFileSync(tool, ["seed", dataFolder, String(size)], { env }).toString());
  result.recordBytes = seeded.recordBytes;
  result.snapshotBytes = seeded.snapshotBytes;
  if (size > 0) {
    console.log(`  one record ${bytesText(seeded.recordBytes)} as the page receives it; the whole library ${bytesText(seeded.snapshotBytes)}`);
  }
  for (let i = 0; i < launches; i++) {
    const last = i === launches - 1;
    const figures = await launch(size);
    result.launches.push(figures);
    console.log(
      `  launch ${i + 1}: window shown ${msText(figures.shown)}, library drawn ${msText(figures.drawn)}` +
        (size > 0 ? `, first cards ${msText(figures.cards)}` : "") +
        `; main loop blocked at most ${msText(figures.stall)} meanwhile`,
    );
    if (last) {
      await run(installInstruments).then((ok) => {
        if (ok !== true) throw new Error(`cannot instrument the page: ${ok}`);
      });
      await settle();
      result.memoryAfterLaunch = memory(app);
      if (size > 0) {
        const id = await run(firstStar);
        if (!id) throw new Error("no card with a star");
        result.idleStalls = [];
        for (let c = 0; c < 3; c++) {
          result.idleStalls.push(await idleClick());
          await settle();
        }
        console.log(`  a click that changes nothing: main loop blocked ${result.idleStalls.map(msText).join(", ")}`);
        result.clicks = [];
        for (let c = 0; c < changes; c++) {
          const figures = await click(id);
          result.clicks.push(figures);
          const calls = figures.crossed.calls.map((call) => `${call.name} ↑${bytesText(call.sent)} ↓${bytesText(call.answered)}`);
          const events = figures.crossed.events.map((event) => `event ${event.name} ↓${bytesText(event.answered)}`);
          const fetched = figures.crossed.fetches.map((f) => `fetch ${f.name} ↓${f.answered === null ? "?" : bytesText(f.answered)}`);
          console.log(
            `  change ${c + 1}: card painted ${msText(figures.ms)} after the input` +
              `${figures.inputSeen ? "" : " (no input event seen: from the arming)"} (${msText(figures.driverMs)} through the driver); ` +
              `main loop blocked ${msText(figures.stall)}; bridge ↑${bytesText(figures.sent)} ↓${bytesText(figures.answered)}` +
              ` [${[...calls, ...events, ...fetched].join("; ")}]`,
          );
          await settle();
        }
        result.memoryAfterChanges = memory(app);
      }
      for (const [when, m] of [["after launch", result.memoryAfterLaunch], [`after ${changes} changes`, result.memoryAfterChanges]]) {
        if (!m) continue;
        const parts = m.processes.filter((p) => p.rss > 0).map((p) => `${p.name} ${mibText(p.rss)}`);
        console.log(`  memory ${when}: ${mibText(m.rss)} resident (PSS ${mibText(m.pss)}) = ${parts.join(" + ")}`);
      }
    }
    await close();
  }
  result.load.push(loadAverage());
  return result;
}

function printTable(empty, results) {
  const floorLaunch = median(empty.launches.map((l) => l.drawn));
  const smallest = results[0];
  const floorClick = median(smallest.clicks.map((c) => c.ms));
  const columns = results.map((r) => thousands(r.size));
  const rows = [];
  const row = (label, cells, floor) => rows.push([label, ...cells, floor]);
  const range = (list) => `${msText(median(list))} (${msText(Math.min(...list))}–${msText(Math.max(...list))})`;

  row(
    `launch → first cards painted, median of ${launches}`,
    results.map((r) => {
      const ms = median(r.launches.map((l) => l.cards));
      const over = ms - floorLaunch;
      return `${msText(ms)} = floor ${over < 0 ? "−" : "+"} ${msText(Math.abs(over))}`;
    }),
    `empty library drawn ${msText(floorLaunch)}; target ≤ floor + 1.5 s`,
  );
  row(
    `favourite click → card painted, median of ${changes}`,
    results.map((r) => {
      const list = r.clicks.map((c) => c.ms);
      return `${range(list)} = ${(median(list) / floorClick).toFixed(2)}×`;
    }),
    `the click at ${thousands(smallest.size)}: ${msText(floorClick)}; target ≤ 100 ms and ≤ 1.5×`,
  );
  row(
    "bytes crossing the bridge, one change (↑ + ↓)",
    results.map((r) => {
      const total = median(r.clicks.map((c) => c.sent + c.answered));
      const floor = BRIDGE_ALLOWANCE + r.recordBytes;
      const unsized = r.clicks.some((c) => c.unsized > 0) ? " + unsized responses" : "";
      return `${bytesText(total)}${unsized} = ${(total / floor).toFixed(1)}× floor`;
    }),
    `4 KiB + 1 record (${bytesText(smallest.recordBytes)}) = ${bytesText(BRIDGE_ALLOWANCE + smallest.recordBytes)}`,
  );
  row(
    "GTK main loop blocked by one change, median (max)",
    results.map((r) => {
      const list = r.clicks.map((c) => c.stall);
      return `${msText(median(list))} (${msText(Math.max(...list))}); with no change ${msText(median(r.idleStalls))}`;
    }),
    `a click that changes nothing at ${thousands(smallest.size)}: ${msText(median(smallest.idleStalls))}; target ≤ 16 ms`,
  );
  row(
    "GTK main loop blocked during launch, median",
    results.map((r) => msText(median(r.launches.map((l) => l.stall)))),
    `empty library ${msText(median(empty.launches.map((l) => l.stall)))} (from the window shown to the cards painted)`,
  );
  row(
    "resident memory after launch",
    results.map((r) => `${mibText(r.memoryAfterLaunch.rss)}`),
    `empty library ${mibText(empty.memoryAfterLaunch.rss)}`,
  );
  row(
    `resident memory after ${changes} changes`,
    results.map((r) => `${mibText(r.memoryAfterChanges.rss)} = ${(r.memoryAfterChanges.rss / r.memoryAfterLaunch.rss).toFixed(2)}×`),
    "after launch; target ≤ 1.3×",
  );
  row(
    "load average at start → end",
    results.map((r) => r.load.map((l) => l.split(" ")[0]).join(" → ")),
    `${cpus().length} cores; empty library ${empty.load.map((l) => l.split(" ")[0]).join(" → ")}`,
  );

  const header = ["measure", ...columns, "floor (same run)"];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ")} |`;
  console.log("");
  console.log(line(header));
  console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
  for (const r of rows) console.log(line(r));
}

try {
  await startDisplay();
  await startDriver();
  console.log(`== the real window (test build, Xvfb, WebKitWebDriver), load average ${loadAverage()} on ${cpus().length} cores ==`);
  console.log("empty library (the launch floor):");
  const empty = await measureSize(0);
  const results = [];
  for (const size of sizes) {
    console.log(`${thousands(size)} bookmarks:`);
    results.push(await measureSize(size));
  }
  printTable(empty, results);
  if (options.json) writeFileSync(options.json, JSON.stringify({ empty, results }, null, 2));
} catch (error) {
  console.error(`window benchmark failed: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  if (session) await close().catch(() => undefined);
  cleanup();
}
