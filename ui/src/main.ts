// The page shell: the window's own title bar, the sidebar and the main area,
// drawn from the library copy the native side last answered.
import "./style.css";
import { appWindow, dialog, installShellPage, invoke, listen, DRAG_REGION_ATTRIBUTE } from "./shell";

installShellPage();

type LibrarySnapshot = {
  version: number;
  bookmarks: unknown[];
  collections: unknown[];
  savedQueries: unknown[];
  tags: unknown[];
  dataPath: string;
  dataDirectory: string;
  dataFileName: string;
  archiveDirectory: string;
  pendingArchives: unknown[];
};

const emptySnapshot = (): LibrarySnapshot => ({
  version: 4,
  bookmarks: [],
  collections: [],
  savedQueries: [],
  tags: [],
  dataPath: "",
  dataDirectory: "",
  dataFileName: "orvik.sqlite3",
  archiveDirectory: "",
  pendingArchives: [],
});

let snapshot = emptySnapshot();
let opening = true;
let windowMaximized = false;
let maximizeRequest = 0;
let resizeTimer: ReturnType<typeof setTimeout> | undefined;
let apiChangeTimer: ReturnType<typeof setTimeout> | undefined;
// "updating" while an app-lock change is being saved; closing then asks first.
let securityUpdate: string | null = null;
let closePromptOpen = false;
let closeConfirmed = false;

const ua = (navigator.platform || navigator.userAgent).toLowerCase();
const platform = ua.includes("mac") ? "macos" : ua.includes("win") ? "windows" : "linux";

export function escapeHtml(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#039;");
}

const icons: Record<string, string> = {
  logo: '<path d="M7 3h10v18l-5-4-5 4z" fill="currentColor" stroke="none"/><path d="M10 8h4M10 11h4" stroke="#fffdf9"/>',
  "window-minimize": '<path d="M6 12h12"/>',
  "window-maximize": '<rect x="6" y="6" width="12" height="12" rx="1.5"/>',
  "window-restore": '<rect x="5" y="8" width="11" height="11" rx="1.5"/><path d="M8 8V6.5A1.5 1.5 0 0 1 9.5 5H17.5A1.5 1.5 0 0 1 19 6.5V14.5A1.5 1.5 0 0 1 17.5 16H16"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  library: '<path d="M5 4h4v16H5zM10 4h4v16h-4zM15 5l3.5-1 3 15.5-3.5 1z"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
};

function renderIcon(name: string): string {
  return `<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${icons[name] ?? ""}</svg>`;
}

// The maximise button follows the window's state.
function maximizeLabel(): string {
  return windowMaximized ? "Restore window" : "Maximize window";
}

function maximizeIcon(): string {
  return renderIcon(windowMaximized ? "window-restore" : "window-maximize");
}

function renderTitlebar(): string {
  const label = maximizeLabel();
  return `<header class="window-titlebar" data-platform="${platform}" ${DRAG_REGION_ATTRIBUTE}>
    <div class="titlebar-leading"><span class="titlebar-mark">${renderIcon("logo")}</span><span class="titlebar-wordmark">Orvik</span></div>
    <div class="titlebar-caption"><strong>Orvik</strong><span>Bookmark library</span></div>
    <div class="window-controls" aria-label="Window controls">
      <button type="button" class="window-control window-control-minimize" data-window-action="minimize" title="Minimize window" aria-label="Minimize window">${renderIcon("window-minimize")}</button>
      <button type="button" class="window-control window-control-maximize" data-window-action="maximize" title="${label}" aria-label="${label}">${maximizeIcon()}</button>
      <button type="button" class="window-control window-control-close" data-window-action="close" title="Close window" aria-label="Close window">${renderIcon("close")}</button>
    </div>
  </header>`;
}

function renderSidebar(): string {
  return `<aside class="sidebar">
    <div class="brand"><span class="brand-mark">${renderIcon("logo")}</span><span class="brand-name">Orvik</span></div>
    <div class="nav-scroll">
      <div class="nav-group">
        <div class="nav-label">Library</div>
        <button type="button" class="nav-item active" data-nav="all">${renderIcon("library")}<span>All bookmarks</span><span class="nav-count">${snapshot.bookmarks.length}</span></button>
      </div>
    </div>
    <div class="sidebar-footer">
      <div class="storage-note" title="${escapeHtml(snapshot.dataPath)}">${renderIcon("check")}<div><strong>Saved locally</strong>Every change is on this device</div></div>
    </div>
  </aside>`;
}

function bookmarkCount(): string {
  const n = snapshot.bookmarks.length;
  return `${n} ${n === 1 ? "bookmark" : "bookmarks"}`;
}

function renderMain(): string {
  return `<main class="main">
    <header class="topbar"><div class="page-head"><div><div class="eyebrow">Library</div><h1>All bookmarks</h1><p class="page-subtitle" id="library-count">${bookmarkCount()}</p></div></div></header>
    <section class="content"><div class="empty-state"><div class="empty-art">${renderIcon("logo")}</div><h2>Your library</h2><p>${escapeHtml(bookmarkCount())} saved on this device.</p></div></section>
  </main>`;
}

function renderApp() {
  const app = document.getElementById("app");
  if (!app) return;
  if (opening) {
    app.innerHTML = `<div class="app-shell"><div class="empty-state" style="grid-column: 1 / -1; border: 0"><div class="empty-art">${renderIcon("logo")}</div><h2>Opening your orvik…</h2></div></div>`;
    return;
  }
  app.innerHTML = `<div class="app-shell">${renderTitlebar()}${renderSidebar()}${renderMain()}</div><div id="modal-root"></div><div class="toast-stack" id="toast-stack"></div>`;
  void syncMaximizeButton();
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return "Something unexpected happened";
}

function showToast(title: string, text: string, isError = false) {
  const stack = document.getElementById("toast-stack") ?? document.body.appendChild(Object.assign(document.createElement("div"), { className: "toast-stack", id: "toast-stack" }));
  const toast = document.createElement("div");
  toast.className = isError ? "toast error" : "toast";
  toast.innerHTML = `<strong>${escapeHtml(title)}</strong><span>${escapeHtml(text)}</span>`;
  stack.appendChild(toast);
  setTimeout(() => toast.remove(), 3900);
}

function updateMaximizeButton() {
  const button = document.querySelector<HTMLElement>('[data-window-action="maximize"]');
  if (!button) return;
  const label = maximizeLabel();
  button.title = label;
  button.setAttribute("aria-label", label);
  button.innerHTML = maximizeIcon();
}

async function syncMaximizeButton() {
  const request = ++maximizeRequest;
  try {
    const maximized = await appWindow.isMaximized();
    if (request !== maximizeRequest) return;
    windowMaximized = maximized;
    updateMaximizeButton();
  } catch {
    // The button keeps its last state.
  }
}

async function runWindowAction(action: string) {
  try {
    if (action === "minimize") await appWindow.minimize();
    else if (action === "maximize") {
      await appWindow.toggleMaximize();
      await syncMaximizeButton();
    } else if (action === "close") await appWindow.close();
  } catch (reason) {
    showToast("Window action unavailable", errorText(reason), true);
  }
}

function watchWindowResize() {
  appWindow
    .onResized(() => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => void syncMaximizeButton(), 50);
    })
    .catch(() => undefined);
}

function guardWindowClose() {
  appWindow
    .onCloseRequested(async (event) => {
      if (!securityUpdate || closeConfirmed) return;
      event.preventDefault();
      if (closePromptOpen) return;
      closePromptOpen = true;
      try {
        const ok = await dialog.message(
          "The app-lock update is still in progress. Closing now may leave the new setting unsaved. Close Orvik anyway?",
          { title: "The app-lock update in progress", kind: "warning", buttons: "OkCancel" },
        );
        if (ok) {
          closeConfirmed = true;
          await appWindow.destroy();
        }
      } catch (reason) {
        showToast("Could not close Orvik", errorText(reason), true);
      } finally {
        closePromptOpen = false;
      }
    })
    .catch(() => undefined);
}

// A burst of changes made through the local API costs one reload, 1.5 s after the last.
function scheduleApiRefresh() {
  clearTimeout(apiChangeTimer);
  apiChangeTimer = setTimeout(() => void refreshAfterApiChange(), 1500);
}

async function refreshAfterApiChange() {
  if (opening) return;
  const before = snapshot;
  try {
    const answer = await invoke<LibrarySnapshot>("get_snapshot");
    // Another answer came in meanwhile: never put an older library back.
    if (snapshot !== before) return;
    snapshot = answer;
    renderApp();
  } catch (reason) {
    console.error("Could not refresh Orvik after an API change", reason);
  }
}

async function startApp() {
  document.getElementById("app")?.addEventListener("click", (event) => {
    const button = (event.target as Element).closest<HTMLElement>("[data-window-action]");
    if (button) void runWindowAction(button.dataset.windowAction ?? "");
  });
  guardWindowClose();
  watchWindowResize();
  renderApp();
  await listen("orvik://api-library-changed", scheduleApiRefresh).catch(() => undefined);
  try {
    const answer = await invoke<LibrarySnapshot>("get_snapshot");
    snapshot = answer;
    opening = false;
    renderApp();
  } catch (reason) {
    opening = false;
    renderApp();
    showToast("Could not open Orvik", errorText(reason), true);
  }
}

void startApp();
