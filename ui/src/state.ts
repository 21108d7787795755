// The front end's state: one set of module-level values for the life of the
// page. Every part of the page reads and changes them here and then renders;
// nothing but the view choice is persisted.
import type { ArchiveScores } from "./ranking";
import type {
  ApiServerStatus,
  Bookmark,
  Collection,
  CsvImporter,
  CsvValidationReport,
  LibrarySnapshot,
  ModalState,
  PendingArchive,
  SecurityStatus,
  ViewState,
} from "./types";
import type { BookmarkVirtualizer } from "./virtualizer";

export const VIEW_STORAGE_KEY = "orvik-view";

export function emptySnapshot(): LibrarySnapshot {
  return {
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
  };
}

function storedView(): string {
  try {
    return globalThis.localStorage?.getItem(VIEW_STORAGE_KEY) ?? "grid";
  } catch {
    return "grid";
  }
}

export function initialViewState(view: string = storedView()): ViewState {
  return {
    query: "",
    scope: "all",
    scopeId: undefined,
    sort: "newest",
    view,
    addedFrom: "",
    addedTo: "",
    domains: [],
    hasSavedCopy: false,
    favoritesOnly: false,
    neverOpened: false,
    hasNotes: false,
    hasNoTags: false,
  };
}

export type VisibleMemo = {
  snapshot: LibrarySnapshot;
  archiveScores: ArchiveScores;
  filterKey: string;
  bookmarks: Bookmark[];
  revision: number;
};

type Timer = ReturnType<typeof setTimeout> | undefined;

export const state = {
  snapshot: emptySnapshot(),
  viewState: initialViewState(),
  modal: null as ModalState | null,
  openMenuId: null as string | null,

  securityStatus: { passwordConfigured: false, timeoutMinutes: 15, locked: false } as SecurityStatus,
  apiStatus: {
    enabled: false,
    interface: "localhost",
    port: 9876,
    running: false,
    url: "http://localhost:9876",
    error: null,
  } as ApiServerStatus,

  opening: true,
  locked: false,
  locking: false,
  unlocking: false,
  unlockError: "",
  // "updating" while an app-lock change is being saved.
  securityUpdate: null as string | null,
  // Raised on every lock and unlock: answers to calls begun before are dropped.
  lockEpoch: 0,
  lastActivity: Date.now(),
  settingsTab: "security",
  apiApplying: false,
  csvImporter: null as CsvImporter | null,
  csvImportPath: "",
  csvReport: null as CsvValidationReport | null,
  csvBusy: false,
  // The search box's text; ViewState.query follows it after the search delay.
  searchText: "",
  addedFilterOpen: false,
  domainFilterOpen: false,
  domainFilterSearch: "",
  archiveScores: new Map() as ArchiveScores,
  archiveRequest: 0,
  visibleMemo: null as VisibleMemo | null,
  visibleRevision: 0,
  windowMaximized: false,
  maximizeRequest: 0,
  closePromptOpen: false,
  closeConfirmed: false,
  renderedSidebar: "",
  renderedTopbar: "",
  renderedContent: "",
  renderedModal: "",
  // Queue entries (bookmark id → queuedAt) whose background capture the page
  // saw fail: they stay queued for a later run, but nothing is saving them.
  failedCopies: new Map<string, string>(),
  virtualizer: null as BookmarkVirtualizer<Bookmark> | null,
  scrollResetPending: false,
  fallbackBound: new WeakSet<Element>(),
};

// Each timer is single: starting it again cancels the pending one.
export const timers = {
  idle: undefined as Timer,
  search: undefined as Timer,
  archive: undefined as Timer,
  apiChange: undefined as Timer,
  resize: undefined as Timer,
};

export const SEARCH_DELAY_MS = 250;
export const API_CHANGE_DELAY_MS = 1500;
export const RESIZE_DELAY_MS = 50;
export const TOAST_MS = 3900;

// The render entry stands above the state and the search, which redraw the
// window when a delayed search or its saved-text scores arrive: main.ts
// connects renderApp here. The code above the render entry calls it directly.
type Render = (keepSearchFocus?: boolean) => void;
let render: Render = () => undefined;

export function connectRender(entry: Render) {
  render = entry;
}

export function requestRender(keepSearchFocus = false) {
  render(keepSearchFocus);
}

export function isCurrentEpoch(epoch: number): boolean {
  return !state.locked && epoch === state.lockEpoch;
}

export function collectionOf(b: Bookmark): Collection | undefined {
  return b.collectionId ? state.snapshot.collections.find((c) => c.id === b.collectionId) : undefined;
}

// The bookmark's queued copy while one is being saved; an entry whose
// capture failed counts only once it is queued again.
export function pendingEntryOf(b: Bookmark): PendingArchive | undefined {
  const entry = state.snapshot.pendingArchives.find((item) => item.id === b.id);
  return entry && state.failedCopies.get(entry.id) !== entry.queuedAt ? entry : undefined;
}

// Query, scope and filters back to their start; sort and view stay.
export function resetFilters() {
  const { sort, view } = state.viewState;
  state.viewState = { ...initialViewState(view), sort };
  state.addedFilterOpen = false;
  state.domainFilterOpen = false;
  state.domainFilterSearch = "";
}

export function hasActiveFilters(): boolean {
  const v = state.viewState;
  return (
    v.query !== "" ||
    v.scope !== "all" ||
    v.addedFrom !== "" ||
    v.addedTo !== "" ||
    v.domains.length > 0 ||
    v.hasSavedCopy ||
    v.favoritesOnly ||
    v.neverOpened ||
    v.hasNotes ||
    v.hasNoTags
  );
}

export function requestScrollReset() {
  state.scrollResetPending = true;
}

// "macos", "windows" or "linux", from the browser's platform text.
export function detectPlatform(text: string): "macos" | "windows" | "linux" {
  const lower = text.toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  return "linux";
}

export const platform = detectPlatform(
  (globalThis.navigator?.platform || globalThis.navigator?.userAgent) ?? "",
);
