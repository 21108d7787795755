// The test build of the program in a real window under Xvfb with openbox,
// driven through WebKitWebDriver like a person would use it: the library it
// opens with, search, a scope, the sort and the view (kept across a reload),
// the title bar's buttons and dragging the window by its title bar.
// Environment: ORVIK_PROGRAM (a test build, it takes --automation) and
// ORVIK_COMMAND_BRIDGE (seeds the library before the program starts).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";

const program = process.env.ORVIK_PROGRAM;
const bridgeProgram = process.env.ORVIK_COMMAND_BRIDGE;
const work = mkdtempSync(join(tmpdir(), "orvik-window-flows-"));
const children = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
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
  await sleep(500);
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
const type = async (css, text) => wd("POST", `/session/${session}/element/${await find(css)}/value`, { text });
const rect = () => wd("GET", `/session/${session}/window/rect`);

// Polls a script until it returns something truthy.
async function until(script, what, ms = 8000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await run(script).catch((error) => String(error));
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

const titles = () => run("return [...document.querySelectorAll('.card-title')].map((e) => e.textContent)");
const xdotool = (...args) => execFileSync("xdotool", args, { env }).toString().trim();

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
  for (let i = 0; i < 50; i++) {
    if (await fetch(`${base}/status`).then(() => true, () => false)) break;
    await sleep(100);
  }
  const created = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } },
  });
  session = created.sessionId;
  app = Number(execFileSync("pgrep", ["-n", "-f", `^${program} --automation`]).toString().trim());
});

after(async () => {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  for (const child of children.reverse()) child.kill();
  await sleep(300);
  rmSync(work, { recursive: true, force: true });
});

describe("the program in a real window", () => {
  it("opens on the library it finds", async () => {
    await until("return document.querySelectorAll('.bookmark-card').length > 0", "the cards");
    assert.equal(await run("return document.querySelector('.page-subtitle').textContent"), "30 bookmarks");
    assert.equal(await run("return document.querySelector('.nav-item[data-nav=favorites] .nav-count').textContent"), "3");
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
    let shown = true;
    for (let i = 0; i < 20 && shown; i++) {
      await sleep(100);
      try {
        xdotool("search", "--onlyvisible", "--name", "^Orvik — Bookmark library$");
      } catch {
        shown = false;
      }
    }
    assert.equal(shown, false, "the window is still shown after minimising");
    xdotool("windowmap", id);
    xdotool("windowactivate", "--sync", id);
    await sleep(300);
  });

  it("moves with its title bar, and only while the button is held", async () => {
    const start = geometry();
    xdotool("mousemove", String(start.X + 300), String(start.Y + 22), "mousedown", "1");
    for (let step = 1; step <= 8; step++) {
      xdotool("mousemove", String(start.X + 300 + step * 10), String(start.Y + 22 + step * 6));
      await sleep(40);
    }
    xdotool("mouseup", "1");
    await sleep(400);
    const moved = geometry();
    assert.ok(moved.X > start.X && moved.Y > start.Y, `from ${start.X},${start.Y} to ${moved.X},${moved.Y}`);
    xdotool("mousemove", String(moved.X + 700), String(moved.Y + 500));
    await sleep(400);
    const still = geometry();
    assert.deepEqual([still.X, still.Y], [moved.X, moved.Y]);
  });

  it("closes with its close button", async () => {
    await click('[data-window-action="close"]').catch(() => undefined);
    let alive = true;
    for (let i = 0; i < 50 && alive; i++) {
      await sleep(100);
      try {
        process.kill(app, 0);
      } catch {
        alive = false;
      }
    }
    assert.equal(alive, false, "the program is still running");
    session = "";
  });
});
