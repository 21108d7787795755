// Drives the built page in Debian's chromium with the real command layer
// behind it: the test stands in for the webview's message handler, forwards
// every command to the command bridge (a test-only program speaking JSON
// lines) and answers the shell's own operations (window, dialogs, events)
// itself, so the product's page client is what is under test.
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, "..", "dist");
export const ORIGIN = "http://orvik.test";
const CHROMIUM = process.env.ORVIK_CHROMIUM ?? "/usr/bin/chromium";
// The policy the shell serves the page with, less what only the shell needs.
const POLICY =
  "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline' https:; " +
  "font-src 'self' https: data:; script-src 'self'; connect-src 'self' https:";

export function bridgeBinary() {
  const path = process.env.ORVIK_COMMAND_BRIDGE;
  if (!path || !existsSync(path)) throw new Error("ORVIK_COMMAND_BRIDGE must name the command bridge program");
  return path;
}

export function tempFolder(prefix = "orvik-ui-") {
  return mkdtempSync(join(tmpdir(), prefix));
}

// One command bridge on a data folder: calls carry ids, answers come back as
// they complete; a call may be held back until released.
export class Bridge {
  constructor(folder) {
    this.folder = folder;
    this.next = 1;
    this.waiting = new Map();
    this.child = spawn(bridgeBinary(), [folder], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const answer = JSON.parse(line);
      const waiter = this.waiting.get(answer.id);
      if (!waiter) return;
      this.waiting.delete(answer.id);
      waiter(answer);
    });
  }

  // Resolves with {ok, value} or {ok: false, error}; with hold, only after release(id).
  send(cmd, args = {}, { hold = false } = {}) {
    const id = this.next++;
    const answer = new Promise((resolve) => this.waiting.set(id, resolve));
    this.child.stdin.write(`${JSON.stringify({ id, cmd, args, ...(hold ? { hold: true } : {}) })}\n`);
    return { id, answer };
  }

  async call(cmd, args = {}) {
    const answer = await this.send(cmd, args).answer;
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  }

  release(id) {
    this.child.stdin.write(`${JSON.stringify({ release: id })}\n`);
  }

  async close() {
    this.child.stdin.end();
    await new Promise((resolve) => this.child.once("exit", resolve));
  }
}

let browserPromise = null;

export function browser() {
  browserPromise ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

function contentType(path) {
  if (path.endsWith(".html")) return "text/html; charset=utf-8";
  if (path.endsWith(".js")) return "text/javascript; charset=utf-8";
  if (path.endsWith(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// The page's window as the shell would keep it.
class FakeWindow {
  maximized = false;
  minimized = false;
  closed = false;
}

export const DEFAULT_API_STATUS = {
  enabled: false,
  interface: "localhost",
  port: 9876,
  running: false,
  url: "http://localhost:9876",
  error: null,
};

// What a page's head says of it, read the simple way: a stand-in for the
// metadata fetch where the bridge does not have it yet.
async function standInMetadata({ rawUrl }) {
  const url = /^[a-z]+:\/\//i.test(rawUrl) ? rawUrl : `http://${rawUrl}`;
  const response = await fetch(url, { redirect: "follow" });
  if (!response.ok) throw new Error(`The page answered ${response.status}`);
  const html = await response.text();
  const meta = (name) => html.match(new RegExp(`<meta[^>]+name="${name}"[^>]+content="([^"]*)"`, "i"))?.[1] ?? null;
  const final = new URL(response.url);
  return {
    url: final.href,
    title: html.match(/<title>([^<]*)<\/title>/i)?.[1] ?? final.host,
    description: meta("description"),
    imageUrl: null,
    faviconUrl: null,
    siteName: null,
    author: meta("author"),
    publishedAt: null,
    domain: final.hostname,
  };
}

const FALLBACKS = {
  fetch_metadata: (args) => standInMetadata(args),
  get_api_server_status: () => DEFAULT_API_STATUS,
  search_archive_terms: () => [],
};

// A page of the app with its own bridge and its own browser context.
export class App {
  static async open(options = {}) {
    const app = new App(options);
    await app.start();
    return app;
  }

  constructor({ folder = tempFolder(), bridge, viewport = { width: 1280, height: 860 }, clock = false, commands = {}, fallbacks = {} } = {}) {
    this.folder = folder;
    this.ownsFolder = !bridge;
    this.bridge = bridge ?? new Bridge(folder);
    this.viewport = viewport;
    this.useClock = clock;
    // Commands answered here instead of by the bridge: name → (args, app) => value.
    this.commands = { ...commands };
    // Answers for commands this build of the bridge does not have yet.
    this.fallbacks = { ...FALLBACKS, ...fallbacks };
    this.calls = [];
    this.operations = [];
    this.listened = new Set();
    this.window = new FakeWindow();
    this.dialogAnswers = [];
    this.holdNext = new Map();
    this.held = [];
    this.errors = [];
    // Every address the page asked the test origin for.
    this.requests = [];
  }

  async start() {
    const b = await browser();
    this.context = await b.newContext({ viewport: this.viewport, serviceWorkers: "block" });
    await this.context.route("**/*", (route) => this.serve(route));
    await this.context.exposeFunction("__orvikPost", (text) => this.post(text));
    await this.context.addInitScript(() => {
      // The commands whose answers the page has been given, in order: the
      // page's own handling of an answer runs before anything that waits on
      // this list can look again.
      window.__orvikAnswered = [];
      window.webkit = {
        messageHandlers: {
          orvik: {
            async postMessage(message) {
              const answer = await window.__orvikPost(JSON.stringify(message));
              if (message.cmd !== undefined) window.__orvikAnswered.push(message.cmd);
              if (!answer.ok) throw new Error(answer.error);
              return answer.text;
            },
          },
        },
      };
    });
    this.page = await this.context.newPage();
    this.page.on("pageerror", (error) => this.errors.push(String(error)));
    this.page.on("console", (message) => {
      if (message.type() === "error") this.errors.push(message.text());
    });
    if (this.useClock) {
      this.clockBase = Date.now();
      await this.page.clock.install({ time: this.clockBase });
    }
  }

  async serve(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    this.requests.push(url.pathname);
    const path = normalize(url.pathname === "/" ? "/index.html" : url.pathname);
    const file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file)) return route.fulfill({ status: 404, body: "Not Found" });
    const headers = { "content-type": contentType(file) };
    if (file.endsWith(".html")) headers["content-security-policy"] = POLICY;
    return route.fulfill({ status: 200, headers, body: readFileSync(file) });
  }

  // One message from the page's client: a command or a shell operation.
  async post(text) {
    const message = JSON.parse(text);
    try {
      const value = message.op !== undefined ? this.operation(message.op, message.args ?? {}) : await this.command(message.cmd, message.args ?? {});
      return { ok: true, text: JSON.stringify(value ?? null) };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : String(error) };
    }
  }

  async command(cmd, args) {
    this.calls.push({ cmd, args });
    const own = this.commands[cmd];
    if (own) return own(args, this);
    const hold = this.holdNext.get(cmd);
    if (hold) this.holdNext.delete(cmd);
    const { id, answer } = this.bridge.send(cmd, args, { hold: Boolean(hold) });
    if (hold) hold({ id, release: () => this.bridge.release(id) });
    const settled = await answer;
    if (!settled.ok && settled.error === `Command ${cmd} not found` && this.fallbacks[cmd]) {
      return this.fallbacks[cmd](args, this);
    }
    if (!settled.ok) throw new Error(settled.error);
    return settled.value;
  }

  operation(op, args) {
    this.operations.push({ op, args });
    switch (op) {
      case "event.listen":
        this.listened.add(args.event);
        return null;
      case "window.is_maximized":
        return this.window.maximized;
      case "window.minimize":
        this.window.minimized = true;
        return null;
      case "window.toggle_maximize":
        this.window.maximized = !this.window.maximized;
        return null;
      case "window.close":
      case "window.destroy":
        this.window.closed = true;
        return null;
      case "dialog.message":
      case "dialog.open":
      case "dialog.save":
        return this.dialogAnswers.length > 0 ? this.dialogAnswers.shift() : null;
      case "opener.open_url":
        return null;
      default:
        throw new Error(`Shell operation ${op} is not allowed`);
    }
  }

  // The next call of a command goes to the bridge held back; resolves with
  // {id, release} once it has been sent.
  hold(cmd) {
    return new Promise((resolve) => this.holdNext.set(cmd, resolve));
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  // Waits until the page has been given the answer to its n-th call of a
  // command and has handled it.
  async answered(cmd, n = 1) {
    await this.page.waitForFunction(([name, count]) => window.__orvikAnswered.filter((c) => c === name).length >= count, [cmd, n]);
  }

  // A shell event as the shell dispatches it into the page.
  async emit(event, payload = null) {
    await this.page.evaluate(
      ([name, data]) => window.dispatchEvent(new CustomEvent("orvik:shell-event", { detail: { event: name, payload: data } })),
      [event, payload],
    );
  }

  // Loads the page; with the clock, time then stands still until a test moves it.
  async goto() {
    await this.page.goto(`${ORIGIN}/index.html`);
    if (this.useClock) {
      this.clockBase += 60_000;
      await this.page.clock.pauseAt(this.clockBase);
    }
  }

  // Waits for the library view (the sidebar) to be drawn.
  async openLibrary() {
    await this.goto();
    await this.page.locator(".sidebar").waitFor();
  }

  async close() {
    await this.context?.close();
    if (this.ownsFolder) {
      await this.bridge.close();
      rmSync(this.folder, { recursive: true, force: true });
    }
  }
}

// A page server on 127.0.0.1: path → {status, type, body}, or a body text.
export async function pageServer(pages) {
  const hits = [];
  const server = createServer((request, response) => {
    hits.push(request.url);
    const page = pages[request.url];
    if (page === undefined) {
      response.writeHead(404, { "content-type": "text/plain" });
      return response.end("Not Found");
    }
    const { status = 200, type = "text/html; charset=utf-8", body = "", headers = {} } = typeof page === "string" ? { body: page } : page;
    response.writeHead(status, { "content-type": type, ...headers });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    hits,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

let urlCounter = 0;

// A draft with an address nothing answers (port 9), so saving keeps it as given.
export function draft(fields = {}) {
  urlCounter += 1;
  return { url: `http://127.0.0.1:9/page-${urlCounter}`, tags: [], ...fields };
}

export async function seed(bridge, drafts) {
  let snapshot = null;
  for (const d of drafts) snapshot = await bridge.call("save_bookmark", { draft: d });
  return snapshot ?? bridge.call("get_snapshot");
}

// Long enough for the reload that follows a change event (1,500 ms).
export const API_CHANGE_WAIT = 2000;

// The text of the next toast with this title not read before; each toast is
// read once, so a second toast with the same title is told from the first.
export async function nextToast(page, title) {
  const item = page.locator(".toast:not([data-read])", { has: page.locator(`strong:text-is("${title}")`) }).first();
  await item.waitFor();
  return item.evaluate((element) => {
    element.setAttribute("data-read", "");
    return element.querySelector("span").textContent;
  });
}
