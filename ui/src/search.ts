// From the search box to the visible list: the search delay, the saved-text
// scores asked of the native side, and the memo of the visible bookmarks;
// then the search state's changes: a library copy installed, a saved query
// applied, the search cleared.
import { parseQuery, archiveTermsOf } from "./query";
import { computeVisible, prepareForSearch, type ArchiveScores } from "./ranking";
import { invoke } from "./shell";
import { SEARCH_DELAY_MS, isCurrentEpoch, requestRender, requestScrollReset, resetFilters, state, timers } from "./state";
import type { ArchiveTermScore, Bookmark, LibrarySnapshot, SavedQuery, ViewState } from "./types";

// What the visible list depends on besides the snapshot and the scores; the
// view (grid or list) is not part of it.
export function filterKeyOf(v: ViewState): string {
  return JSON.stringify([
    v.query,
    v.scope,
    v.scopeId,
    v.sort,
    v.addedFrom,
    v.addedTo,
    v.domains,
    v.hasSavedCopy,
    v.favoritesOnly,
    v.neverOpened,
    v.hasNotes,
    v.hasNoTags,
  ]);
}

// The bookmarks the list shows, in display order; computed at most once per
// change of snapshot, scores or filters, each computation a new revision.
export function visibleBookmarks(): Bookmark[] {
  const filterKey = filterKeyOf(state.viewState);
  const memo = state.visibleMemo;
  if (memo && memo.snapshot === state.snapshot && memo.archiveScores === state.archiveScores && memo.filterKey === filterKey) {
    return memo.bookmarks;
  }
  const bookmarks = computeVisible(state.snapshot, state.viewState, state.archiveScores);
  state.visibleRevision += 1;
  state.visibleMemo = {
    snapshot: state.snapshot,
    archiveScores: state.archiveScores,
    filterKey,
    bookmarks,
    revision: state.visibleRevision,
  };
  return bookmarks;
}

// The revision of the list as last computed (0 before the first).
export function visibleRevision(): number {
  return state.visibleMemo?.revision ?? 0;
}

// Applies the typed text once typing pauses for the search delay.
export function scheduleSearch(text: string) {
  clearTimeout(timers.search);
  timers.search = setTimeout(() => {
    timers.search = undefined;
    const v = state.viewState;
    if (v.query === text) return;
    // Typing leaves a saved query for the whole library.
    state.viewState = v.scope === "saved-query" ? { ...v, query: text, scope: "all", scopeId: undefined } : { ...v, query: text };
    requestArchiveScores(text);
    requestScrollReset();
    requestRender(true);
  }, SEARCH_DELAY_MS);
}

export function cancelSearch() {
  clearTimeout(timers.search);
  timers.search = undefined;
}

// Drops the current saved-text scores and asks for those of the new query
// after the next render; only the answer to the latest request, for the query
// still applied and in the same lock epoch, is used.
export function requestArchiveScores(text: string) {
  state.archiveScores = new Map();
  clearTimeout(timers.archive);
  timers.archive = undefined;
  const request = ++state.archiveRequest;
  const epoch = state.lockEpoch;
  const terms = archiveTermsOf(parseQuery(text));
  if (terms.length === 0) return;
  timers.archive = setTimeout(async () => {
    timers.archive = undefined;
    let answer: ArchiveTermScore[];
    try {
      answer = await invoke<ArchiveTermScore[]>("search_archive_terms", { terms });
    } catch {
      // The list keeps its ranking by field scores alone.
      return;
    }
    if (!isCurrentEpoch(epoch) || request !== state.archiveRequest || state.viewState.query !== text) return;
    const scores: ArchiveScores = new Map();
    for (const entry of Array.isArray(answer) ? answer : []) {
      if (!entry || typeof entry.id !== "string" || typeof entry.term !== "string" || typeof entry.score !== "number") continue;
      let terms = scores.get(entry.id);
      if (!terms) scores.set(entry.id, (terms = new Map()));
      terms.set(entry.term, entry.score);
    }
    state.archiveScores = scores;
    requestScrollReset();
    requestRender(true);
  }, 0);
}

// After a new library copy is drawn, its records are prepared for searching
// in slices between frames, so the first keystroke does not pay for it.
let preparing: LibrarySnapshot | null = null;
const PREPARE_SLICE = 5000;

export function prepareSearchSoon() {
  const snapshot = state.snapshot;
  if (preparing === snapshot) return;
  preparing = snapshot;
  let next = 0;
  const step = () => {
    if (preparing !== snapshot || state.snapshot !== snapshot) return;
    next = prepareForSearch(snapshot.bookmarks, next, PREPARE_SLICE);
    if (next < snapshot.bookmarks.length) setTimeout(step, 0);
  };
  setTimeout(step, 0);
}

// ---- the search state's changes ----

// Installs an answer when it belongs to the current lock epoch; never renders.
export function acceptSnapshot(answer: LibrarySnapshot, epoch: number): boolean {
  if (!isCurrentEpoch(epoch)) return false;
  state.snapshot = answer;
  const v = state.viewState;
  if (v.scope === "saved-query") {
    const saved = answer.savedQueries.find((q) => q.id === v.scopeId);
    if (saved && saved.query !== v.query) {
      applySavedQuery(saved);
    } else if (!saved) {
      // The saved query shown is gone: back to the whole library.
      state.searchText = "";
      resetFilters();
      requestArchiveScores("");
      requestScrollReset();
    }
  }
  return true;
}

export function clearSearch() {
  cancelSearch();
  state.searchText = "";
  state.viewState = { ...state.viewState, query: "" };
  requestArchiveScores("");
}

// The saved query's text in the search box and as the query; the other
// filters cleared, sort and view kept. Its callers render.
export function applySavedQuery(saved: SavedQuery) {
  clearSearch();
  state.searchText = saved.query;
  state.viewState = {
    ...state.viewState,
    query: saved.query,
    scope: "saved-query",
    scopeId: saved.id,
    addedFrom: "",
    addedTo: "",
    domains: [],
    hasSavedCopy: false,
    favoritesOnly: false,
    neverOpened: false,
    hasNotes: false,
    hasNoTags: false,
  };
  requestArchiveScores(saved.query);
  requestScrollReset();
}
