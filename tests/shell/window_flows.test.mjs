// The test build of the program in a real window under Xvfb with openbox,
// driven through WebKitWebDriver like a person would use it: the library it
// opens with, a frame of the page that gets no answers, search, a scope, the
// sort and the view (kept across a reload), the title bar's buttons and
// dragging the window by its title bar; then a restart, adding and editing,
// search, the app lock, CSV import and export, a storage move, and another
// restart on the moved library.
// Environment: ORVIK_PROGRAM (a test build, it takes --automation) and
// ORVIK_COMMAND_BRIDGE (seeds the library before the program starts).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";

const program = process.env.ORVIK_PROGRAM;
const bridgeProgram = process.env.ORVIK_COMMAND_BRIDGE;
const work = mkdtempSync(join(tmpdir(), "orvik-window-flows-"));
const children = [];
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Every wait polls for a state; its limit is only a safety net, widened on a
// slow or busy machine by ORVIK_TEST_TIME_SCALE.
const scale = Number(process.env.ORVIK_TEST_TIME_SCALE) > 0 ? Number(process.env.ORVIK_TEST_TIME_SCALE) : 1;
const LIMIT_MS = 180_000 * scale;

// Polls a check until it answers something truthy.
async function poll(check, what) {
  const end = Date.now() + LIMIT_MS;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await pause(50);
  }
}
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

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
};
const dataFolder = join(env.XDG_DATA_HOME, "com.orvik.bookmarks");

function start(command, args, options = {}) {
  const child = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"], ...options });
  children.push(child);
  return child;
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Xvfb on a free display, with a window manager.
async function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  const display = await new Promise((resolve, reject) => {
    createInterface({ input: xvfb.stdio[3] }).once("line", (line) => resolve(`:${line.trim()}`));
    xvfb.once("exit", () => reject(new Error("Xvfb did not start")));
  });
  env.DISPLAY = display;
  start("openbox", []);
  // openbox answers for the desktops once it manages the screen.
  await poll(() => tryXdotool("get_desktop") !== null, "openbox");
}

// Seeds the library through the command layer, as the window would.
async function seedLibrary() {
  mkdirSync(dataFolder, { recursive: true });
  const bridge = spawn(bridgeProgram, [dataFolder], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: bridge.stdout });
  const answers = [];
  lines.on("line", (line) => answers.push(JSON.parse(line)));
  const titles = ["Garden planner", "Garden tools", "Tomato guide", "Quiet corners", "Bread notes", "Alpine huts"];
  for (let i = 0; i < 30; i++) {
    const title = `${titles[i % titles.length]} ${i}`;
    const draft = { url: `http://127.0.0.1:9/flow-${i}`, title, tags: [`t${i % 3}`], favorite: i % 10 === 0 };
    bridge.stdin.write(`${JSON.stringify({ cmd: "save_bookmark", args: { draft } })}\n`);
  }
  bridge.stdin.end();
  await new Promise((resolve) => bridge.once("exit", resolve));
  assert.equal(answers.filter((a) => a.ok).length, 30, JSON.stringify(answers.find((a) => !a.ok)));
}

let base = "";
let session = "";
let app = null;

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

const run = (script, ...args) => wd("POST", `/session/${session}/execute/sync`, { script, args });
const find = async (css) => (await wd("POST", `/session/${session}/element`, { using: "css selector", value: css }))[ELEMENT];
const click = async (css) => wd("POST", `/session/${session}/element/${await find(css)}/click`, {});
// Inside a dialog that scrolls: brought to the middle first, as a person would scroll to it.
const press = async (css) => {
  await run("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' }); return true;", css);
  await click(css);
};
const type = async (css, text) => wd("POST", `/session/${session}/element/${await find(css)}/value`, { text });
const rect = () => wd("GET", `/session/${session}/window/rect`);

// Polls a script in the page until it returns something truthy.
async function until(script, what) {
  let error = "";
  try {
    return await poll(async () => {
      const answer = await run(script).catch((e) => {
        error = String(e);
        return null;
      });
      return answer;
    }, what);
  } catch (e) {
    throw new Error(`${e.message}${error ? ` (${error})` : ""}`);
  }
}

const titles = () => run("return [...document.querySelectorAll('.card-title')].map((e) => e.textContent)");
const xdotool = (...args) => execFileSync("xdotool", args, { env }).toString().trim();
const tryXdotool = (...args) => {
  try {
    return execFileSync("xdotool", args, { env, stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
  } catch {
    return null;
  }
};
// Everything openbox was sent before this has been handled when it returns:
// it handles its events in order, and changing the number of desktops shows.
async function wmBarrier() {
  const want = tryXdotool("get_num_desktops") === "2" ? "3" : "2";
  xdotool("set_num_desktops", want);
  await poll(() => tryXdotool("get_num_desktops") === want, "openbox to answer");
}

function windowId() {
  try {
    return xdotool("search", "--onlyvisible", "--name", "^Orvik — Bookmark library$").split("\n")[0];
  } catch {
    const names = execFileSync("sh", ["-c", "for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done"], { env }).toString();
    throw new Error(`no window of the program among: ${names}`);
  }
}

function geometry() {
  const lines = xdotool("getwindowgeometry", "--shell", windowId()).split("\n");
  return Object.fromEntries(lines.map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]));
}

before(async () => {
  await startDisplay();
  await seedLibrary();
  const port = await freePort();
  start("WebKitWebDriver", [`--port=${port}`]);
  base = `http://127.0.0.1:${port}`;
  await poll(() => fetch(`${base}/status`).then(() => true, () => false), "WebKitWebDriver");
  await startProgram();
});

// A new session: the program started afresh on the same data folder.
async function startProgram() {
  const created = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } },
  });
  session = created.sessionId;
  app = Number(execFileSync("pgrep", ["-n", "-f", `^${program} --automation`]).toString().trim());
}

// The close button, then the process gone.
async function closeProgram() {
  await click('[data-window-action="close"]').catch(() => undefined);
  const running = () => {
    try {
      process.kill(app, 0);
      return true;
    } catch {
      return false;
    }
  };
  const alive = await poll(() => !running(), "the program to end").then(() => false, () => running());
  // The driver keeps the session of a program that has gone until told.
  await wd("DELETE", `/session/${session}`).catch(() => undefined);
  session = "";
  return alive;
}

after(async () => {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  const ended = children.reverse().map((child) =>
    child.exitCode !== null || child.signalCode !== null ? null : new Promise((resolve) => child.once("exit", resolve)));
  for (const child of children) child.kill();
  await Promise.all(ended);
  rmSync(work, { recursive: true, force: true });
});

describe("the program in a real window", () => {
  it("opens on the library it finds", async () => {
    await until("return document.querySelectorAll('.bookmark-card').length > 0", "the cards");
    assert.equal(await run("return document.querySelector('.page-subtitle').textContent"), "30 bookmarks");
    assert.equal(await run("return document.querySelector('.nav-item[data-nav=favorites] .nav-count').textContent"), "3");
  });

  it("answers no command sent from inside a sandboxed frame, as the saved-copy viewer draws it", async () => {
    await run(`const f = document.createElement("iframe");
      f.id = "probe-frame";
      f.setAttribute("sandbox", "");
      f.addEventListener("load", () => { window.__probeFrameLoaded = true; }, { once: true });
      f.srcdoc = "<p>saved copy</p>";
      document.body.appendChild(f);
      return true;`);
    await until("return window.__probeFrameLoaded === true", "the frame");
    const ask = `const done = arguments[arguments.length - 1];
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvik;
      if (!handler) return done("no handler");
      handler.postMessage({ cmd: "get_security_status", args: {} }).then(
        (v) => done(v === undefined ? "no answer" : "answered " + v), (e) => done("rejected " + e.message));`;
    await wd("POST", `/session/${session}/frame`, { id: { [ELEMENT]: await find("#probe-frame") } });
    const framed = await wd("POST", `/session/${session}/execute/async`, { script: ask, args: [] });
    await wd("POST", `/session/${session}/frame/parent`, {});
    assert.ok(framed === "no answer" || framed === "no handler", framed);
    const main = await wd("POST", `/session/${session}/execute/async`, { script: ask, args: [] });
    assert.match(main, /^answered \{/);
    await run("document.querySelector('#probe-frame').remove(); return true;");
  });

  it("searches after a pause in typing and leaves the box with the focus", async () => {
    await type("#global-search", "garden");
    await until("return document.querySelector('.page-subtitle').textContent === '10 bookmarks'", "the search");
    assert.ok((await titles()).every((t) => t.startsWith("Garden")));
    assert.equal(await run("return document.activeElement.id"), "global-search");
    await click('[data-action="clear-filters"]');
    await until("return document.querySelector('.page-subtitle').textContent === '30 bookmarks'", "the cleared search");
  });

  it("switches scope, sort and view; the view survives a reload", async () => {
    await click('.nav-item[data-nav="favorites"]');
    await until("return document.querySelector('.page-head h1').textContent === 'Favorites'", "the favourites");
    await click('.nav-item[data-nav="all"]');
    await click(".sort-trigger");
    await click('[data-sort="title"]');
    await until("return document.querySelector('.sort-trigger span').textContent === 'Title A–Z'", "the sort");
    const sorted = await titles();
    assert.deepEqual(sorted, [...sorted].sort((a, b) => a.localeCompare(b)));
    await click('[data-view="list"]');
    await until("return document.querySelector('.bookmark-list .bookmark-card')", "the list view");
    await wd("POST", `/session/${session}/refresh`, {});
    await until("return document.querySelector('.bookmark-list .bookmark-card')", "the list view after a reload");
    assert.equal(await run("return document.querySelector('.sort-trigger span').textContent"), "Newest first");
  });

  it("maximises, restores and minimises from its own title bar", async () => {
    const before = await rect();
    await click('[data-window-action="maximize"]');
    await until("return document.querySelector('[data-window-action=maximize]').title === 'Restore window'", "the restore label");
    assert.equal((await rect()).width, 1600);
    await click('[data-window-action="maximize"]');
    await until("return document.querySelector('[data-window-action=maximize]').title === 'Maximize window'", "the maximize label");
    assert.equal((await rect()).width, before.width);
    const id = windowId();
    await click('[data-window-action="minimize"]');
    await poll(() => tryXdotool("search", "--onlyvisible", "--name", "^Orvik — Bookmark library$") === null, "the window to be minimised");
    xdotool("windowmap", id);
    xdotool("windowactivate", "--sync", id);
    await poll(() => tryXdotool("search", "--onlyvisible", "--name", "^Orvik — Bookmark library$") !== null, "the window shown again");
  });

  it("moves with its title bar, and only while the button is held", async () => {
    const start = geometry();
    const [x, y] = [start.X + 300, start.Y + 22];
    xdotool("mousemove", String(x), String(y), "mousedown", "1");
    for (let step = 1; step <= 8; step++) xdotool("mousemove", String(x + step * 10), String(y + step * 6));
    // Once the window manager has taken the move over, the window follows
    // the pointer: nudged until then.
    await poll(() => {
      const now = geometry();
      if (now.X !== start.X || now.Y !== start.Y) return true;
      xdotool("mousemove", String(x + 81), String(y + 48), "mousemove", String(x + 80), String(y + 48));
      return false;
    }, "the window to move");
    xdotool("mouseup", "1");
    await wmBarrier();
    const moved = geometry();
    assert.deepEqual([moved.X - start.X, moved.Y - start.Y], [80, 48], `from ${start.X},${start.Y} to ${moved.X},${moved.Y}`);
    xdotool("mousemove", String(moved.X + 700), String(moved.Y + 500));
    await wmBarrier();
    const still = geometry();
    assert.deepEqual([still.X, still.Y], [moved.X, moved.Y]);
  });

  it("closes with its close button", async () => {
    assert.equal(await closeProgram(), false, "the program is still running");
  });
});

// The shell's file and message dialogs answered from a queue inside the page:
// every other message still goes to the program.
const ANSWER_DIALOGS = `
  const handler = window.webkit.messageHandlers.orvik;
  const proto = Object.getPrototypeOf(handler);
  if (!proto.__orvikOriginal) proto.__orvikOriginal = proto.postMessage;
  window.__dialogAnswers = [];
  window.__dialogsAsked = [];
  proto.postMessage = function (message) {
    if (message && typeof message.op === "string" && message.op.startsWith("dialog.")) {
      window.__dialogsAsked.push(message);
      const answer = window.__dialogAnswers.length > 0 ? window.__dialogAnswers.shift() : null;
      return Promise.resolve(JSON.stringify(answer));
    }
    return proto.__orvikOriginal.call(this, message);
  };
  return true;`;

const answerDialogs = (...answers) => run("window.__dialogAnswers.push(...arguments); return true;", ...answers);
const text = (css) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css);
const subtitle = () => text(".page-subtitle");
const ENTER = "\uE007";
const PASSWORD = "window flows 42";

async function untilToast(title) {
  return until(
    `const t = [...document.querySelectorAll('.toast')].find((e) => e.querySelector('strong').textContent === ${JSON.stringify(title)}); return t ? t.querySelector('span').textContent : null;`,
    `the toast ${title}`,
  );
}

async function openSettingsTab(tab) {
  await click('[data-action="settings"]');
  await click(`.settings-tab[data-tab="${tab}"]`);
  await until(`return document.querySelector('.settings-tab.active')?.dataset.tab === '${tab}'`, `the ${tab} tab`);
}

async function closeDialog() {
  await run("document.querySelector('[data-action=close-modal]').click(); return true;");
  await until("return !document.querySelector('.backdrop')", "the dialog closed");
}

async function unlock() {
  await until("return document.querySelector('#unlock-password')", "the lock screen");
  await type("#unlock-password", PASSWORD);
  await click(".lock-submit");
  await until("return document.querySelector('.sidebar')", "the library after unlocking");
}

describe("a day with the library, then a restart", () => {
  const storage = join(work, "moved-library");
  const csvIn = join(work, "import.csv");
  const csvOut = join(work, "export.csv");

  it("starts again on the library it left, with its view", async () => {
    if (session) assert.equal(await closeProgram(), false, "the program is still running");
    await startProgram();
    await until("return document.querySelectorAll('.bookmark-card').length > 0", "the cards");
    assert.equal(await subtitle(), "30 bookmarks");
    assert.ok(await run("return Boolean(document.querySelector('.bookmark-list'))"), "the list view was kept");
    assert.ok(await run(ANSWER_DIALOGS));
  });

  it("adds a bookmark with a tag, then edits it", async () => {
    await click('[data-action="new-bookmark"]');
    await until("return document.activeElement && document.activeElement.id === 'bookmark-url'", "the address field");
    await type("#bookmark-url", "http://127.0.0.1:9/added-by-hand");
    await type("#bookmark-title", "Added by hand");
    await type("#tag-input", `Flow${ENTER}`);
    await until("return document.querySelector('[data-selected-tag=flow]')", "the tag chip");
    // Escape in the tag editor hides its suggestions and keeps the dialog.
    await wd("POST", `/session/${session}/element/${await find("#tag-input")}/value`, { text: "\uE00C" });
    await press("#save-bookmark-button");
    assert.equal(await untilToast("Added to Orvik"), "Added by hand");
    await until("return document.querySelector('.page-subtitle').textContent === '31 bookmarks'", "31 bookmarks");

    await run("[...document.querySelectorAll('.card-title')].find((e) => e.textContent === 'Added by hand').click(); return true;");
    await press(".bookmark-details-edit");
    await until("return document.activeElement && document.activeElement.id === 'bookmark-title'", "the title field");
    await run("document.querySelector('#bookmark-title').value = ''; return true;");
    await type("#bookmark-title", "Edited by hand");
    await press("#save-bookmark-button");
    assert.equal(await untilToast("Bookmark updated"), "Edited by hand");
  });

  it("finds the edited bookmark by its new title and its tag", async () => {
    await type("#global-search", "edited");
    await until("return document.querySelector('.page-subtitle').textContent === '1 bookmark'", "the search");
    assert.deepEqual(await titles(), ["Edited by hand"]);
    await run("const box = document.querySelector('#global-search'); box.value = ''; return true;");
    await type("#global-search", "#flow");
    await until("return document.querySelector('.page-subtitle').textContent === '1 bookmark'", "the tag search");
    await click('[data-action="clear-filters"]');
    await until("return document.querySelector('.page-subtitle').textContent === '31 bookmarks'", "the whole library");
  });

  it("sets a password, locks and unlocks", async () => {
    await openSettingsTab("security");
    await type("#security-new-password", PASSWORD);
    await type("#security-confirm-password", PASSWORD);
    await press("#save-security-button");
    assert.equal(await untilToast("App lock enabled"), "Orvik will lock after inactivity.");
    await until("return document.querySelector('[data-action=lock-now]')", "the lock button");
    await press('.settings-modal [data-action="lock-now"]');
    await until("return document.querySelector('.lock-screen')", "the lock screen");
    assert.equal(await run("return document.querySelectorAll('.bookmark-card').length"), 0);
    await unlock();
    await until("return document.querySelector('.page-subtitle')?.textContent === '31 bookmarks'", "the library again");
  });

  it("imports a CSV file and exports the whole library", async () => {
    writeFileSync(csvIn, "url,title,tags\nhttps://csv-one.example/,From CSV one,imported\nhttps://csv-two.example/,From CSV two,imported\n");
    await openSettingsTab("transfer");
    await press('[data-action="toggle-importer-picker"]');
    await press('[data-importer="native"]');
    await answerDialogs(csvIn);
    await press('[data-action="choose-csv-import"]');
    assert.equal(await untilToast("Import complete"), "2 added, 0 updated.");
    await answerDialogs(csvOut);
    await press('[data-action="export"]');
    assert.equal(await untilToast("Export complete"), "33 bookmarks saved to CSV.");
    const written = readFileSync(csvOut, "utf8");
    for (const title of ["From CSV one", "Edited by hand", "Garden planner 0"]) assert.ok(written.includes(title), title);
    await closeDialog();
    await until("return document.querySelector('.page-subtitle').textContent === '33 bookmarks'", "33 bookmarks");
  });

  it("moves its storage to another folder", async () => {
    mkdirSync(storage);
    await openSettingsTab("storage");
    await answerDialogs(storage);
    await press('[data-action="choose-storage-directory"]');
    await until(`return document.querySelector('#storage-directory').value === ${JSON.stringify(storage)}`, "the chosen folder");
    await run("document.querySelector('#storage-file-name').value = ''; return true;");
    await type("#storage-file-name", "moved");
    await press("#save-storage-button");
    const moved = join(storage, "moved.sqlite3");
    assert.equal(await untilToast("Storage location updated"), moved);
    assert.equal(await text("#storage-status"), `Orvik is now saving to ${moved}`);
    assert.ok(existsSync(moved));
    await closeDialog();
  });

  it("after a restart, opens locked and then shows the library as it was, from the new folder", async () => {
    assert.equal(await closeProgram(), false, "the program is still running");
    await startProgram();
    await unlock();
    await until("return document.querySelector('.page-subtitle')?.textContent === '33 bookmarks'", "the library after the restart");
    await type("#global-search", "hand");
    await until("return document.querySelector('.page-subtitle').textContent === '1 bookmark'", "the search after the restart");
    assert.deepEqual(await titles(), ["Edited by hand"]);
    await openSettingsTab("storage");
    assert.equal(await run("return document.querySelector('#storage-directory').value"), storage);
    assert.equal(await run("return document.querySelector('#storage-file-name').value"), "moved.sqlite3");
    await closeDialog();
    assert.equal(await closeProgram(), false, "the program is still running");
  });
});
