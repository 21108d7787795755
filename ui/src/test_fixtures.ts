// Small records and a fresh page state for the unit tests of the modules
// that read the state (the search, the views, the render entry).
import { emptySnapshot, initialViewState, state, timers } from "./state";
import type { Bookmark, Collection, LibrarySnapshot, SavedQuery } from "./types";

let made = 0;

export function bookmark(fields: Partial<Bookmark> = {}): Bookmark {
  made += 1;
  return {
    id: `b${made}`,
    url: `https://example.com/${made}`,
    title: `Page ${made}`,
    description: null,
    imageUrl: null,
    faviconUrl: null,
    siteName: null,
    author: null,
    publishedAt: null,
    domain: "example.com",
    tags: [],
    collectionId: null,
    favorite: false,
    archived: false,
    notes: null,
    createdAt: "2024-01-01T00:00:00+00:00",
    updatedAt: "2024-01-01T00:00:00+00:00",
    lastOpenedAt: null,
    openCount: 0,
    archive: { mode: "none", folder: null, updatedAt: null, htmlAvailable: false, textAvailable: false },
    ...fields,
  };
}

export function collection(id: string, name: string): Collection {
  return { id, name, color: "#788b6b", createdAt: "2024-01-01T00:00:00+00:00" };
}

export function savedQuery(id: string, name: string, query: string): SavedQuery {
  return { id, name, query, createdAt: "2024-01-01T00:00:00+00:00", updatedAt: "2024-01-01T00:00:00+00:00" };
}

export function snapshot(fields: Partial<LibrarySnapshot> = {}): LibrarySnapshot {
  return { ...emptySnapshot(), ...fields };
}

// The state as the page starts it, taken before any test changes it.
const initial = { ...state };

// The state as at load, unlocked and past the opening, with no timer pending.
export function resetState() {
  for (const name of Object.keys(timers) as (keyof typeof timers)[]) {
    clearTimeout(timers[name]);
    timers[name] = undefined;
  }
  Object.assign(state, initial, {
    snapshot: emptySnapshot(),
    viewState: initialViewState("grid"),
    securityStatus: { ...initial.securityStatus },
    apiStatus: { ...initial.apiStatus },
    archiveScores: new Map(),
    failedCopies: new Map(),
    fallbackBound: new WeakSet(),
    opening: false,
  });
}
