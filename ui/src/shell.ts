// The page's only way to the native side: named commands, events, the page's
// own window, the file dialogs and the opener. Every call travels as one
// message to the shell's message handler and comes back as a JSON text.

type Bridge = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Bridge | undefined> };
  }
}

const HANDLER = "orvik";
// The DOM event the native side dispatches on window for each shell event.
export const SHELL_EVENT = "orvik:shell-event";
export const DRAG_REGION_ATTRIBUTE = "data-shell-drag-region";

const RESIZED_EVENT = "shell://resized";
const CLOSE_REQUESTED_EVENT = "shell://close-requested";

function bridge(): Bridge {
  const handler = globalThis.window?.webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw "The Orvik shell is not available";
  return handler;
}

// A rejection reaches the page as an Error carrying the native text; callers
// see the plain text, as the native side wrote it.
function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) return String((reason as { message: unknown }).message);
  return String(reason);
}

// Where a value is not plain JSON (null, booleans, finite numbers, texts,
// arrays and plain objects; undefined members are left out), a description
// of the first such place; null when it is. WebKit drops a message holding a
// function or a Symbol without a word, so such a call would never settle.
export function notPlainJson(value: unknown, path = "arguments", seen = new Set<object>()): string | null {
  switch (typeof value) {
    case "string":
    case "boolean":
      return null;
    case "number":
      return Number.isFinite(value) ? null : `${path} is ${value}`;
    case "undefined":
      return null;
    case "function":
      return `${path} is a function`;
    case "symbol":
      return `${path} is a Symbol`;
    case "bigint":
      return `${path} is a BigInt`;
  }
  if (value === null) return null;
  const object = value as object;
  if (seen.has(object)) return `${path} refers to itself`;
  seen.add(object);
  try {
    if (Array.isArray(object)) {
      for (let i = 0; i < object.length; i++) {
        const inner = object[i] === undefined ? `${path}[${i}] is undefined` : notPlainJson(object[i], `${path}[${i}]`, seen);
        if (inner) return inner;
      }
      return null;
    }
    const prototype = Object.getPrototypeOf(object);
    if (prototype !== Object.prototype && prototype !== null) return `${path} is not a plain object`;
    if (Object.getOwnPropertySymbols(object).length > 0) return `${path} has a Symbol key`;
    for (const [key, member] of Object.entries(object)) {
      const inner = notPlainJson(member, `${path}.${key}`, seen);
      if (inner) return inner;
    }
    return null;
  } finally {
    seen.delete(object);
  }
}

async function send<T>(message: Record<string, unknown>): Promise<T> {
  const name = String(message.cmd ?? message.op);
  const fault = notPlainJson(message.args);
  if (fault) throw `The call ${name} was not sent: its ${fault}, and only plain JSON can reach Orvik`;
  let answer: unknown;
  try {
    // The message as JSON reads it: undefined members left out.
    answer = await bridge().postMessage(JSON.parse(JSON.stringify(message)));
  } catch (reason) {
    throw rejectionText(reason);
  }
  if (typeof answer !== "string") throw "The Orvik shell gave no answer";
  return JSON.parse(answer) as T;
}

// Calls a named command with its camelCase arguments; resolves with its JSON
// answer, rejects with its error text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ cmd, args });
}

function shellOperation<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ op, args });
}

export type ShellEvent<T> = { event: string; payload: T };
type Handler = (event: ShellEvent<unknown>) => void;
const handlers = new Map<string, Set<Handler>>();
let dispatcherInstalled = false;

function installDispatcher() {
  if (dispatcherInstalled) return;
  dispatcherInstalled = true;
  window.addEventListener(SHELL_EVENT, (domEvent) => {
    const detail = (domEvent as CustomEvent<ShellEvent<unknown>>).detail;
    if (!detail || typeof detail.event !== "string") return;
    for (const handler of [...(handlers.get(detail.event) ?? [])]) handler(detail);
  });
}

// Subscribes to a named event; resolves with the function that unsubscribes.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  installDispatcher();
  const set = handlers.get(event) ?? new Set<Handler>();
  handlers.set(event, set);
  const entry = handler as Handler;
  set.add(entry);
  try {
    await shellOperation("event.listen", { event });
  } catch (reason) {
    set.delete(entry);
    throw reason;
  }
  return () => set.delete(entry);
}

export class CloseRequestedEvent {
  private prevented = false;
  preventDefault() {
    this.prevented = true;
  }
  isPreventDefault() {
    return this.prevented;
  }
}

// The page's own window.
export const appWindow = {
  isMaximized: () => shellOperation<boolean>("window.is_maximized"),
  minimize: () => shellOperation<null>("window.minimize"),
  toggleMaximize: () => shellOperation<null>("window.toggle_maximize"),
  // Raises a close request; the window closes unless a handler holds it back.
  close: () => shellOperation<null>("window.close"),
  // Ends the window without a close request.
  destroy: () => shellOperation<null>("window.destroy"),
  startDragging: () => shellOperation<null>("window.start_dragging"),
  onResized: (handler: () => void) => listen(RESIZED_EVENT, () => handler()),
  onCloseRequested: (handler: (event: CloseRequestedEvent) => void | Promise<void>) =>
    listen(CLOSE_REQUESTED_EVENT, async () => {
      const request = new CloseRequestedEvent();
      await handler(request);
      if (!request.isPreventDefault()) await appWindow.destroy();
    }),
};

export type DialogFilter = { name: string; extensions: string[] };
export type OpenDialogOptions = {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
};
export type SaveDialogOptions = { title?: string; defaultPath?: string; filters?: DialogFilter[] };
export type MessageDialogOptions = {
  title?: string;
  kind?: "info" | "warning" | "error";
  buttons?: "Ok" | "OkCancel";
};

// The file dialogs and the message box, run without blocking the window.
export const dialog = {
  open: (options: OpenDialogOptions = {}) => shellOperation<string | string[] | null>("dialog.open", options),
  save: (options: SaveDialogOptions = {}) => shellOperation<string | null>("dialog.save", options),
  // Answers true for OK.
  message: (message: string, options: MessageDialogOptions = {}) =>
    shellOperation<boolean>("dialog.message", { message, ...options }),
};

// Opens http, https, mailto and tel addresses with the system's default application.
export const opener = {
  openUrl: (url: string) => shellOperation<null>("opener.open_url", { url }),
};

const OPENED_PROTOCOLS = new Set(["http:", "https:", "mailto:", "tel:"]);

// Links meant for another window go to the default browser; every other click
// is left to the page.
export function handleLinkClick(event: MouseEvent): boolean {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return false;
  const target = event.target as Element | null;
  const anchor = target?.closest?.("a") as HTMLAnchorElement | null;
  if (!anchor || !anchor.href) return false;
  if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return false;
  let url: URL;
  try {
    url = new URL(anchor.href);
  } catch {
    return false;
  }
  if (!OPENED_PROTOCOLS.has(url.protocol)) return false;
  event.preventDefault();
  void opener.openUrl(url.href).catch((reason) => console.error("Could not open the link", reason));
  return true;
}

let dragStart: { x: number; y: number } | null = null;

function onDragRegionPress(event: MouseEvent) {
  const target = event.target as Element | null;
  if (event.button !== 0 || !target?.hasAttribute?.(DRAG_REGION_ATTRIBUTE)) return;
  if (event.detail === 2) {
    dragStart = null;
    void appWindow.toggleMaximize().catch(() => undefined);
    return;
  }
  dragStart = { x: event.screenX, y: event.screenY };
}

// The move starts only after a few pixels, so that a double press still reaches the page.
function onDragRegionMove(event: MouseEvent) {
  if (!dragStart) return;
  if ((event.buttons & 1) === 0) {
    dragStart = null;
    return;
  }
  if (Math.abs(event.screenX - dragStart.x) + Math.abs(event.screenY - dragStart.y) < 4) return;
  dragStart = null;
  void appWindow.startDragging().catch(() => undefined);
}

let pageInstalled = false;

// What every page of the shell gets before its own script runs: the native
// alert and awaited confirm, link opening and the title bar's drag region.
export function installShellPage() {
  if (pageInstalled) return;
  pageInstalled = true;
  installDispatcher();
  window.alert = (message?: unknown) => {
    void dialog.message(String(message ?? ""), { buttons: "Ok" }).catch(() => undefined);
  };
  (window as unknown as { confirm: (message?: unknown) => Promise<boolean> }).confirm = (message?: unknown) =>
    dialog.message(String(message ?? ""), { buttons: "OkCancel" });
  window.addEventListener("click", (event) => handleLinkClick(event));
  document.addEventListener("mousedown", onDragRegionPress);
  document.addEventListener("mousemove", onDragRegionMove);
  document.addEventListener("mouseup", () => {
    dragStart = null;
  });
}
