// The content region as HTML strings: page head, sort and view pickers,
// filter bar, the list host or the empty state, and the bookmark card with
// its action menu.
import { safeCssColor } from "./colors";
import { formatFilterDate, relativeDate } from "./dates";
import { renderIcon } from "./icons";
import { sortOptions } from "./ranking";
import { visibleBookmarks, visibleRevision } from "./search";
import { collectionOf, hasActiveFilters, pendingEntryOf, state } from "./state";
import { escapeHtml, lowerCase, safeImageUrl, trimWhiteSpace } from "./text";
import type { Bookmark } from "./types";

export function archiveModeLabel(mode: string | null | undefined): string {
  return mode === "html" ? "Raw HTML" : "None";
}

function plural(n: number, word: string): string {
  return `${n} ${n === 1 ? word : `${word}s`}`;
}

export function renderPageHead(n: number): { eyebrow: string; title: string; subtitle: string } {
  const v = state.viewState;
  const word = n === 1 ? "bookmark" : "bookmarks";
  switch (v.scope) {
    case "favorites":
      return { eyebrow: "Your highlights", title: "Favorites", subtitle: `${n} ${word} worth returning to` };
    case "saved-copies":
      return { eyebrow: "Kept for later", title: "Saved copies", subtitle: `${n} ${word} with a local HTML copy` };
    case "archive":
      return { eyebrow: "Out of sight, still nearby", title: "Archive", subtitle: `${n} archived ${word}` };
    case "collection": {
      const c = state.snapshot.collections.find((item) => item.id === v.scopeId);
      return { eyebrow: "Collection", title: c ? c.name : "Collection", subtitle: `${n} ${word} in this collection` };
    }
    case "saved-query": {
      const q = state.snapshot.savedQueries.find((item) => item.id === v.scopeId);
      return { eyebrow: "Saved query", title: q ? q.name : "Saved query", subtitle: `${n} fresh ${word}` };
    }
    case "tag":
      return { eyebrow: "Tagged", title: v.scopeId !== undefined ? `#${v.scopeId}` : "#tag", subtitle: `${n} matching ${word}` };
    default:
      return { eyebrow: "Your library", title: "All bookmarks", subtitle: `${n} ${word}` };
  }
}

// ---- the filter bar ----

export function addedFilterLabel(): string {
  const { addedFrom, addedTo } = state.viewState;
  if (addedFrom && addedTo) return `Added · ${formatFilterDate(addedFrom)} – ${formatFilterDate(addedTo)}`;
  if (addedFrom) return `Added since ${formatFilterDate(addedFrom)}`;
  if (addedTo) return `Added through ${formatFilterDate(addedTo)}`;
  return "Added";
}

export function domainFilterLabel(): string {
  const domains = state.viewState.domains;
  if (domains.length === 1) return domains[0];
  if (domains.length > 1) return `Domains · ${domains.length}`;
  return "Domain";
}

let domainsMemo: { bookmarks: Bookmark[]; domains: string[] } | null = null;

// Every domain of the library, archived bookmarks included, and every chosen
// one, each once, in the locale's order.
export function filterDomains(): string[] {
  const bookmarks = state.snapshot.bookmarks;
  if (domainsMemo?.bookmarks !== bookmarks) {
    const set = new Set<string>();
    for (const b of bookmarks) if (b.domain) set.add(b.domain);
    domainsMemo = { bookmarks, domains: [...set] };
  }
  const all = new Set(domainsMemo.domains);
  for (const d of state.viewState.domains) if (d) all.add(d);
  return [...all].sort((a, b) => a.localeCompare(b));
}

export function domainMatches(domain: string, search: string = state.domainFilterSearch): boolean {
  const wanted = lowerCase(trimWhiteSpace(search));
  return wanted === "" || lowerCase(domain).includes(wanted);
}

// Filters the open domain popover in place, so the search box keeps its focus.
export function filterDomainOptions(text: string) {
  state.domainFilterSearch = text;
  const popover = document.querySelector("#domain-filter-options");
  if (!popover) return;
  let visible = 0;
  for (const option of popover.querySelectorAll<HTMLElement>(".filter-option")) {
    const box = option.querySelector<HTMLInputElement>("input[data-domain-filter]");
    const matches = domainMatches(box?.value ?? "", text);
    option.hidden = !matches;
    if (matches) visible++;
  }
  const empty = popover.querySelector<HTMLElement>("#domain-filter-empty");
  if (empty) empty.hidden = visible > 0;
}

const TOGGLES = [
  { filter: "saved-copy", flag: "hasSavedCopy", icon: "download", text: "Has saved copy" },
  { filter: "favorite", flag: "favoritesOnly", icon: "star", text: "Favorite" },
  { filter: "never-opened", flag: "neverOpened", icon: "eye-off", text: "Never opened" },
  { filter: "notes", flag: "hasNotes", icon: "edit", text: "Has notes" },
  { filter: "no-tags", flag: "hasNoTags", icon: "tag", text: "No tags" },
] as const;

export const FILTER_FLAGS: Record<string, (typeof TOGGLES)[number]["flag"]> = Object.fromEntries(
  TOGGLES.map((t) => [t.filter, t.flag]),
);

export function renderFilterBar(searchActions: string): string {
  const v = state.viewState;
  const addedActive = v.addedFrom || v.addedTo ? " active" : "";
  const added =
    `<div class="filter-picker added-filter-picker">` +
    `<button type="button" class="filter-chip filter-menu-trigger${addedActive}" data-action="toggle-added-filter" aria-haspopup="dialog" aria-controls="added-filter-options" aria-expanded="${state.addedFilterOpen}">` +
    `${renderIcon("calendar")}<span>${escapeHtml(addedFilterLabel())}</span>${renderIcon("chevron", "filter-chevron")}</button>` +
    `<div class="filter-popover date-filter-options" id="added-filter-options" role="group" aria-label="Filter by date added"${state.addedFilterOpen ? "" : " hidden"}>` +
    `<div class="filter-popover-title">Date added</div><div class="date-filter-fields">` +
    `<label><span>From</span><input type="date" id="added-from-filter" value="${escapeHtml(v.addedFrom)}"${v.addedTo ? ` max="${escapeHtml(v.addedTo)}"` : ""} /></label>` +
    `<label><span>To</span><input type="date" id="added-to-filter" value="${escapeHtml(v.addedTo)}"${v.addedFrom ? ` min="${escapeHtml(v.addedFrom)}"` : ""} /></label>` +
    `</div>` +
    (v.addedFrom || v.addedTo ? `<button type="button" class="filter-popover-clear" data-action="clear-added-filter">Clear dates</button>` : "") +
    `</div></div>`;

  // The options are drawn while the popover is open: a large library has
  // many domains, and the closed popover shows none of them.
  const domains = state.domainFilterOpen ? filterDomains() : [];
  const anyDomain = state.domainFilterOpen ? domains.length > 0 : state.snapshot.bookmarks.length > 0 || v.domains.length > 0;
  let matching = 0;
  const options = domains
    .map((d) => {
      const matches = domainMatches(d);
      if (matches) matching++;
      const checked = v.domains.includes(d) ? " checked" : "";
      return `<label class="filter-option"${matches ? "" : " hidden"}><input type="checkbox" data-domain-filter value="${escapeHtml(d)}"${checked} /><span>${escapeHtml(d)}</span></label>`;
    })
    .join("");
  const domainActive = v.domains.length > 0 ? " active" : "";
  const domain =
    `<div class="filter-picker domain-filter-picker">` +
    `<button type="button" class="filter-chip filter-menu-trigger${domainActive}" data-action="toggle-domain-filter" aria-haspopup="dialog" aria-controls="domain-filter-options" aria-expanded="${state.domainFilterOpen}">` +
    `${renderIcon("external")}<span>${escapeHtml(domainFilterLabel())}</span>${renderIcon("chevron", "filter-chevron")}</button>` +
    `<div class="filter-popover domain-filter-options" id="domain-filter-options" role="group" aria-label="Filter by domain"${state.domainFilterOpen ? "" : " hidden"}>` +
    `<div class="filter-popover-title">Domains</div>` +
    `<div class="domain-filter-search">${renderIcon("search")}<input id="domain-filter-search" type="search" value="${escapeHtml(state.domainFilterSearch)}" placeholder="Search domains…" aria-label="Search domains" autocomplete="off"${anyDomain ? "" : " disabled"} /></div>` +
    `<div class="filter-options-list">${options}</div>` +
    `<div class="filter-options-empty" id="domain-filter-empty"${matching > 0 ? " hidden" : ""}>${anyDomain ? "No matching domains." : "Domains appear after you add bookmarks."}</div>` +
    (v.domains.length > 0 ? `<button type="button" class="filter-popover-clear" data-action="clear-domain-filter">Clear domains</button>` : "") +
    `</div></div>`;

  const toggles = TOGGLES.map(
    (t) => `<button type="button" class="filter-chip${v[t.flag] ? " active" : ""}" data-filter="${t.filter}">${renderIcon(t.icon)}${t.text}</button>`,
  ).join("");
  const clear = hasActiveFilters()
    ? `<button type="button" class="filter-chip clear-filter-chip" data-action="clear-filters">${renderIcon("close")}Clear</button>`
    : "";
  return `<div class="filter-bar">${added}${domain}${toggles}${clear}${searchActions}</div>`;
}

function renderSearchActions(n: number): string {
  if (trimWhiteSpace(state.viewState.query) === "") return "";
  const hasCollection = state.snapshot.collections.length > 0;
  const moveDisabled = n === 0 || !hasCollection ? " disabled" : "";
  const moveTitle = hasCollection ? "Move these search results to a collection" : "Create a collection before moving search results";
  return (
    `<div class="search-result-actions">` +
    `<button type="button" class="filter-chip search-export-chip" data-action="new-saved-query">${renderIcon("search")}Save query</button>` +
    `<button type="button" class="filter-chip search-move-chip" data-action="move-search" title="${moveTitle}"${moveDisabled}>${renderIcon("folder")}Move ${plural(n, "result")}</button>` +
    `<button type="button" class="filter-chip search-export-chip" data-action="export-search"${n === 0 ? " disabled" : ""}>${renderIcon("download")}Export ${plural(n, "result")}</button>` +
    `</div>`
  );
}

function renderSortPicker(): string {
  const current = sortOptions.find((o) => o.value === state.viewState.sort);
  const options = sortOptions
    .map((o) => {
      const selected = o.value === state.viewState.sort;
      return `<button type="button" class="sort-option${selected ? " selected" : ""}" data-sort="${o.value}"><span>${o.label}</span>${selected ? renderIcon("check") : ""}</button>`;
    })
    .join("");
  return (
    `<div class="sort-picker"><button type="button" class="sort-trigger" data-action="toggle-sort-picker" aria-haspopup="listbox" aria-expanded="false">` +
    `${renderIcon("sliders")}<span>${current ? current.label : ""}</span>${renderIcon("chevron", "picker-chevron")}</button>` +
    `<div class="sort-options" id="sort-options" role="listbox" hidden>${options}</div></div>`
  );
}

export function renderEmptyState(): string {
  const filtered = hasActiveFilters();
  return filtered
    ? `<div class="empty-state"><div><div class="empty-art">${renderIcon("search")}</div><h2>Nothing found on this orvik</h2>` +
        `<p>Try a looser phrase or clear the active filters. Fuzzy search is forgiving, but even it needs a breadcrumb.</p>` +
        `<button type="button" class="btn btn-primary" data-action="clear-filters">${renderIcon("close")} Clear filters</button></div></div>`
    : `<div class="empty-state"><div><div class="empty-art">${renderIcon("logo")}</div><h2>Your orvik is waiting</h2>` +
        `<p>Save the first corner of the web you want to keep. Orvik will fetch the title, description, image, and site details for you.</p>` +
        `<button type="button" class="btn btn-primary" data-action="new-bookmark">${renderIcon("plus")} Add your first bookmark</button></div></div>`;
}

export function renderContent(): string {
  const list = visibleBookmarks();
  const head = renderPageHead(list.length);
  const v = state.viewState;
  const views = (["grid", "list"] as const)
    .map(
      (view) =>
        `<button type="button" class="${v.view === view ? "active" : ""}" data-view="${view}" title="${view === "grid" ? "Grid view" : "List view"}">${renderIcon(view)}</button>`,
    )
    .join("");
  const body =
    list.length > 0
      ? `<div class="bookmark-virtualizer" data-virtual-view="${escapeHtml(v.view)}" data-visible-revision="${visibleRevision()}"></div>`
      : renderEmptyState();
  return (
    `<section class="content" tabindex="-1"><div class="page-head"><div><div class="eyebrow">${escapeHtml(head.eyebrow)}</div>` +
    `<h1>${escapeHtml(head.title)}</h1><p class="page-subtitle">${escapeHtml(head.subtitle)}</p></div>` +
    `<div class="view-tools">${renderSortPicker()}<div class="segmented">${views}</div></div></div>` +
    renderFilterBar(renderSearchActions(list.length)) +
    body +
    `</section>`
  );
}

// ---- the card ----

export function renderLetterTile(b: { domain?: string | null }): string {
  const letter = b.domain ? Array.from(b.domain)[0].toUpperCase() : "O";
  return `<div class="image-fallback"><span>${escapeHtml(letter)}</span></div>`;
}

export function renderArchiveStatus(b: Bookmark): string {
  const pending = pendingEntryOf(b);
  const saved = b.archive?.htmlAvailable === true;
  const mode = archiveModeLabel(pending?.mode);
  if (!pending && !saved) return "";
  if (!saved) {
    return `<span class="archive-status pending" title="Saving ${mode}"><span class="spinner"></span><span>Saving ${mode}…</span></span>`;
  }
  return (
    `<span class="archive-status" title="Saved copy: Raw HTML">${pending ? `<span class="spinner"></span>` : renderIcon("download")}` +
    `<span>Raw HTML saved${pending ? ` · Updating ${mode}` : ""}</span></span>`
  );
}

export function renderCardMenu(b: Bookmark): string {
  const id = escapeHtml(b.id);
  const entry = (action: string, icon: Parameters<typeof renderIcon>[0], text: string, extra = "") =>
    `<button type="button"${extra} data-action="${action}" data-id="${id}">${renderIcon(icon)}${text}</button>`;
  const pending = pendingEntryOf(b);
  const saved = b.archive?.htmlAvailable === true;
  let menu = entry("open-bookmark", "external", "Open") + entry("share-bookmark", "share", "Share");
  if (saved) menu += entry("open-archive", "archive", "View Saved Copy");
  if (pending) menu += `<div class="context-menu-note"><span class="spinner"></span>Saving ${archiveModeLabel(pending.mode)} in the background…</div>`;
  if (b.archive && b.archive.mode !== "none") menu += entry("refresh-archive", "refresh", "Refresh Saved Copy");
  menu += entry("refresh-metadata", "refresh", "Refresh Metadata") + entry("edit-bookmark", "edit", "Edit Details");
  if (!saved && !pending) menu += entry("save-offline-copy", "download", "Save Offline Copy");
  menu += entry("archive", "archive", b.archived ? "Restore" : "Archive");
  menu += entry("delete-bookmark", "trash", "Delete", ' class="danger"');
  return `<div class="context-menu">${menu}</div>`;
}

const WEB_IMAGE = `referrerpolicy="no-referrer" alt=""`;

export function renderCard(b: Bookmark): string {
  const id = escapeHtml(b.id);
  const title = escapeHtml(b.title);
  const menuOpen = state.openMenuId === b.id;
  const cover = safeImageUrl(b.imageUrl);
  const favicon = safeImageUrl(b.faviconUrl);
  const image = cover
    ? `<img src="${cover}" loading="lazy" decoding="async" ${WEB_IMAGE} data-fallback-image />`
    : renderLetterTile(b);
  const tags = b.tags ?? [];
  const pills =
    tags
      .slice(0, 4)
      .map((t) => `<button type="button" class="tag-pill" data-tag="${escapeHtml(t)}">#${escapeHtml(t)}</button>`)
      .join("") + (tags.length > 4 ? `<span class="tag-pill">+${tags.length - 4}</span>` : "");
  const collection = collectionOf(b);
  const label = collection
    ? `<span class="collection-dot" style="background: ${escapeHtml(safeCssColor(collection.color))}"></span><span>${escapeHtml(collection.name)}</span>`
    : `<span>${escapeHtml(relativeDate(b.createdAt))}</span>`;
  const description = b.description || b.notes || "No description yet — edit this bookmark to add your own note.";
  return (
    `<article class="bookmark-card${menuOpen ? " menu-open" : ""}" data-action="view-bookmark" data-id="${id}" role="button" tabindex="0" aria-label="View details for ${title}">` +
    `<div class="card-image">${image}` +
    `<button type="button" class="card-favorite${b.favorite ? " active" : ""}" data-action="favorite" data-id="${id}" title="${b.favorite ? "Remove from favorites" : "Add to favorites"}">${renderIcon("star")}</button></div>` +
    `<div class="card-body">` +
    `<button type="button" class="domain" data-action="open-bookmark" data-id="${id}" title="Open ${escapeHtml(b.domain)} in your browser">` +
    (favicon ? `<img class="favicon" src="${favicon}" loading="lazy" decoding="async" ${WEB_IMAGE} />` : "") +
    `<span>${escapeHtml(b.siteName || b.domain)}</span>${renderIcon("external", "domain-external")}</button>` +
    renderArchiveStatus(b) +
    `<h2 class="card-title">${title}</h2>` +
    `<p class="card-description">${escapeHtml(description)}</p>` +
    `<div class="tag-row">${pills}</div>` +
    `<div class="card-foot"><div class="collection-label">${label}</div>` +
    `<div class="card-menu"><button type="button" data-action="menu" data-id="${id}" aria-label="Bookmark actions" aria-expanded="${menuOpen}">${renderIcon("more")}</button>` +
    (menuOpen ? renderCardMenu(b) : "") +
    `</div></div></div></article>`
  );
}
