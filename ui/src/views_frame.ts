// The window's frame as HTML strings: the page's own title bar, the sidebar,
// the top bar, the lock screen and the opening screen. Views read the state
// and change nothing.
import { safeCssColor } from "./colors";
import { renderIcon } from "./icons";
import { hasSavedCopy } from "./ranking";
import { DRAG_REGION_ATTRIBUTE } from "./shell";
import { platform, state } from "./state";
import { escapeHtml } from "./text";
import type { LibrarySnapshot } from "./types";

export function maximizeLabel(): string {
  return state.windowMaximized ? "Restore window" : "Maximize window";
}

export function maximizeIcon(): string {
  return renderIcon(state.windowMaximized ? "window-restore" : "window-maximize");
}

export function renderTitlebar(): string {
  const label = maximizeLabel();
  return (
    `<header class="window-titlebar" data-platform="${platform}" ${DRAG_REGION_ATTRIBUTE}>` +
    `<div class="titlebar-leading"><span class="titlebar-mark">${renderIcon("logo")}</span><span class="titlebar-wordmark">Orvik</span></div>` +
    `<div class="titlebar-caption"><strong>Orvik</strong><span>Bookmark library</span></div>` +
    `<div class="window-controls" aria-label="Window controls">` +
    `<button type="button" class="window-control window-control-minimize" data-window-action="minimize" title="Minimize window" aria-label="Minimize window">${renderIcon("window-minimize")}</button>` +
    `<button type="button" class="window-control window-control-maximize" data-window-action="maximize" title="${label}" aria-label="${label}">${maximizeIcon()}</button>` +
    `<button type="button" class="window-control window-control-close" data-window-action="close" title="Close window" aria-label="Close window">${renderIcon("close")}</button>` +
    `</div></header>`
  );
}

type Counts = { all: number; favorites: number; savedCopies: number; archive: number; collections: Map<string, number> };
let countsMemo: { snapshot: LibrarySnapshot; counts: Counts } | null = null;

// The sidebar's counts, once per snapshot.
function sidebarCounts(snapshot: LibrarySnapshot): Counts {
  if (countsMemo?.snapshot === snapshot) return countsMemo.counts;
  const counts: Counts = { all: 0, favorites: 0, savedCopies: 0, archive: 0, collections: new Map() };
  for (const b of snapshot.bookmarks) {
    if (hasSavedCopy(b)) counts.savedCopies++;
    if (b.archived) {
      counts.archive++;
      continue;
    }
    counts.all++;
    if (b.favorite) counts.favorites++;
    if (b.collectionId) counts.collections.set(b.collectionId, (counts.collections.get(b.collectionId) ?? 0) + 1);
  }
  countsMemo = { snapshot, counts };
  return counts;
}

function scopeButton(nav: string, label: string, icon: Parameters<typeof renderIcon>[0], count: number): string {
  const active = state.viewState.scope === nav ? " active" : "";
  return `<button type="button" class="nav-item${active}" data-nav="${nav}">${renderIcon(icon)}<span>${label}</span><span class="nav-count">${count}</span></button>`;
}

export function renderSidebar(): string {
  const snapshot = state.snapshot;
  const v = state.viewState;
  const counts = sidebarCounts(snapshot);
  const library =
    `<div class="nav-group"><div class="nav-label">Library</div>` +
    scopeButton("all", "All bookmarks", "inbox", counts.all) +
    scopeButton("favorites", "Favorites", "star", counts.favorites) +
    scopeButton("saved-copies", "Saved copies", "download", counts.savedCopies) +
    `<button type="button" class="nav-item" data-action="rename-tag">${renderIcon("edit")}<span>Tag rename</span></button>` +
    scopeButton("archive", "Archive", "archive", counts.archive) +
    `</div>`;

  const queries = snapshot.savedQueries
    .map((q) => {
      const id = escapeHtml(q.id);
      const name = escapeHtml(q.name);
      const active = v.scope === "saved-query" && v.scopeId === q.id ? " active" : "";
      return (
        `<div class="nav-item-row"><button type="button" class="nav-item collection-nav-item${active}" data-nav="saved-query" data-scope-id="${id}" title="${escapeHtml(q.query)}">` +
        `${renderIcon("search")}<span class="collection-nav-name">${name}</span></button>` +
        `<button type="button" class="nav-item-action" data-action="edit-saved-query" data-id="${id}" title="Edit or delete ${name}" aria-label="Edit or delete ${name}">${renderIcon("edit")}</button></div>`
      );
    })
    .join("");
  const savedQueries =
    `<div class="nav-group"><div class="nav-label">Saved queries</div>${queries}` +
    `<button type="button" class="nav-item nav-item-add" data-action="new-saved-query">${renderIcon("plus")}<span>New saved query</span></button></div>`;

  const rows = snapshot.collections
    .map((c) => {
      const id = escapeHtml(c.id);
      const name = escapeHtml(c.name);
      const active = v.scope === "collection" && v.scopeId === c.id ? " active" : "";
      return (
        `<div class="nav-item-row"><button type="button" class="nav-item collection-nav-item${active}" data-nav="collection" data-scope-id="${id}">` +
        `<span class="collection-dot" style="background: ${escapeHtml(safeCssColor(c.color))}"></span><span class="collection-nav-name">${name}</span><span class="nav-count">${counts.collections.get(c.id) ?? 0}</span></button>` +
        `<button type="button" class="nav-item-action" data-action="edit-collection" data-id="${id}" title="Rename or delete ${name}" aria-label="Rename or delete ${name}">${renderIcon("edit")}</button></div>`
      );
    })
    .join("");
  const collections =
    `<div class="nav-group"><div class="nav-label">Collections</div>${rows}` +
    `<button type="button" class="nav-item nav-item-add" data-action="new-collection">${renderIcon("plus")}<span>New collection</span></button></div>`;

  const tags =
    snapshot.tags.length === 0
      ? ""
      : `<div class="nav-group"><div class="nav-label">All tags</div>` +
        snapshot.tags
          .map((t) => {
            const active = v.scope === "tag" && v.scopeId === t.name ? " active" : "";
            return `<button type="button" class="nav-item${active}" data-nav="tag" data-scope-id="${escapeHtml(t.name)}">${renderIcon("tag")}<span>${escapeHtml(t.name)}</span><span class="nav-count">${Number(t.count) || 0}</span></button>`;
          })
          .join("") +
        `</div>`;

  return (
    `<aside class="sidebar"><div class="brand"><span class="brand-mark">${renderIcon("logo")}</span><span class="brand-name">Orvik</span></div>` +
    `<div class="nav-scroll">${library}${savedQueries}${collections}${tags}</div>` +
    `<div class="sidebar-footer"><div class="storage-note" title="${escapeHtml(snapshot.dataPath)}">${renderIcon("check")}<div><strong>Saved locally</strong>Every change is on this device</div></div></div>` +
    `</aside>`
  );
}

function lockButton(): string {
  const s = state;
  const configured = s.securityStatus.passwordConfigured;
  const label = s.securityUpdate
    ? "Updating Orvik security…"
    : s.locking
      ? "Locking Orvik…"
      : configured
        ? "Lock Orvik"
        : "Set a password to enable locking";
  const disabled = !configured || s.locking || s.securityUpdate ? " disabled" : "";
  const content = s.locking || s.securityUpdate ? `<span class="spinner"></span>` : renderIcon("lock");
  return `<button type="button" class="btn btn-icon home-lock-button" data-action="lock-now" title="${label}" aria-label="${label}"${disabled}>${content}</button>`;
}

export function renderTopbar(): string {
  const progress = state.securityUpdate
    ? `<div class="security-progress" role="status" aria-live="polite">${renderIcon("lock")}<span>Saving security…</span><span class="security-progress-dots" aria-hidden="true"></span></div>`
    : "";
  return (
    `<header class="topbar"><div class="search-wrap">${renderIcon("search")}` +
    `<input id="global-search" class="search-input" value="${escapeHtml(state.searchText)}" placeholder="Search titles, notes, #tags, and saved pages…" autocomplete="off" aria-describedby="search-help" />` +
    `<span class="shortcut">⌘ K</span>` +
    `<span class="search-help" id="search-help">Use AND, OR, parentheses, or -term to exclude — for example, rust -wasm</span></div>` +
    progress +
    `<div class="top-actions">` +
    `<button type="button" class="btn btn-primary" data-action="new-bookmark">${renderIcon("plus")}<span>Add bookmark</span></button>` +
    lockButton() +
    `<button type="button" class="btn btn-icon" data-action="settings" title="Settings">${renderIcon("settings")}</button>` +
    `</div></header>`
  );
}

export function renderLockScreen(): string {
  const s = state;
  const disabled = s.unlocking ? " disabled" : "";
  const error = s.unlockError ? `<div class="fetch-status error">${renderIcon("close")}${escapeHtml(s.unlockError)}</div>` : "";
  const submit = s.unlocking ? `<span class="spinner spinner-light"></span>Unlocking…` : `${renderIcon("lock")}Unlock Orvik`;
  return (
    `<main class="lock-screen"><section class="lock-card" aria-labelledby="lock-title">` +
    `<div class="lock-mark">${renderIcon("lock")}</div><div class="eyebrow">Private orvik</div>` +
    `<h1 id="lock-title">Orvik is locked</h1><p class="lock-copy">Enter your password to return to your orvik.</p>` +
    `<form id="unlock-form" class="lock-form"><div class="field"><label for="unlock-password">Password</label>` +
    `<input id="unlock-password" class="input" name="password" type="password" autocomplete="current-password" required${disabled} /></div>` +
    error +
    `<button type="submit" class="btn btn-primary lock-submit"${disabled}>${submit}</button></form>` +
    `<p class="lock-hint">Your password is never stored by Orvik. There is no recovery path.</p>` +
    `</section></main>`
  );
}

export function renderOpening(): string {
  return `<div class="app-shell"><div class="empty-state" style="grid-column: 1 / -1; border: 0"><div><div class="empty-art">${renderIcon("logo")}</div><h2>Opening your orvik…</h2></div></div></div>`;
}
