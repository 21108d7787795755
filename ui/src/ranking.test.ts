import { describe, expect, it } from "vitest";
import { parseQuery } from "./query";
import { collectionNames, computeVisible, fuzzyMatch, scoreBookmark, type ArchiveScores } from "./ranking";
import type { Bookmark, LibrarySnapshot, ViewState } from "./types";

let counter = 0;
function bookmark(fields: Partial<Bookmark>): Bookmark {
  counter += 1;
  return {
    id: `b${counter}`,
    url: "",
    title: "",
    description: null,
    imageUrl: null,
    faviconUrl: null,
    siteName: null,
    author: null,
    publishedAt: null,
    domain: "",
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

function library(bookmarks: Bookmark[], collections = [{ id: "reading", name: "Reading", color: "#e87752", createdAt: "" }]): LibrarySnapshot {
  return {
    version: 4,
    bookmarks,
    collections,
    savedQueries: [],
    tags: [],
    dataPath: "",
    dataDirectory: "",
    dataFileName: "orvik.sqlite3",
    archiveDirectory: "",
    pendingArchives: [],
  };
}

function view(fields: Partial<ViewState> = {}): ViewState {
  return {
    query: "",
    scope: "all",
    sort: "newest",
    view: "grid",
    addedFrom: "",
    addedTo: "",
    domains: [],
    hasSavedCopy: false,
    favoritesOnly: false,
    neverOpened: false,
    hasNotes: false,
    hasNoTags: false,
    ...fields,
  };
}

describe("fuzzyMatch", () => {
  it.each([
    ["garden", "garden", 12],
    ["Garden", "GARDEN", 12],
    ["a garden", "garden", 8.98],
    [`${"x".repeat(50)}garden`, "garden", 8.5],
    [`${"x".repeat(500)}garden`, "garden", 7],
    ["garden-tools", "gt", 3.1],
    ["abc", "abd", 0],
    ["abc", "", 1],
    ["abc", "   ", 1],
    ["", "a", 0],
    ["tomato guide", "tg", 3.1],
    // Only the first position found counts, also when a later one starts a word.
    ["xgarden garden", "garden", 8.99],
  ])("(%j, %j) is %d", (text, term, score) => {
    expect(fuzzyMatch(text, term)).toBeCloseTo(score, 10);
  });

  it("counts runs: consecutive matches score more than scattered ones", () => {
    expect(fuzzyMatch("axbxc", "abc")).toBeCloseTo((1.6 + 1.5 + 1.6 + 1.6) / 3, 10);
    // A word start after "_" adds 1.5 to the first match.
    expect(fuzzyMatch("z_axbc", "abc")).toBeCloseTo((1.6 + 1.5 + 1.6 + 2.2) / 3, 10);
  });
});

// The two bookmarks of the ranking examples.
const gardenA = bookmark({ title: "Garden planner", tags: ["garden", "plans"], description: "Plan your beds", domain: "garden-tools" });
const tomatoB = bookmark({ title: "Tomato guide", tags: ["tomato"], domain: "veg-notes", notes: "grow tomatoes", collectionId: "reading" });
const examples = library([gardenA, tomatoB]);

function scores(query: string, archiveScores: ArchiveScores = new Map()): [number, number] {
  const context = { collectionName: collectionNames(examples), archiveScores };
  const tree = parseQuery(query);
  return [scoreBookmark(gardenA, query, tree, context), scoreBookmark(tomatoB, query, tree, context)];
}

describe("scoreBookmark", () => {
  it.each([
    ["garden", 45, 0],
    ["#garden", 54, 0],
    ["-#garden", 0, 1],
    ["tomato", 0, 54],
    ["reading", 0, 36],
    ["tg", 0, 15.5],
    ["plan", 44.65, 0],
    ["#plan", 40.5, 0],
    ["garden beds", 71.7, 0],
    ["garden tomato", 0, 0],
    ["garden OR tomato", 45, 54],
    ["garden -grd", 0, 0],
    ["garden -gnome", 46, 0],
    ["-zzz", 1, 1],
    ["", 1, 1],
    ["   ", 1, 1],
    ["()", 0, 0],
    ["AND", 0, 0],
    ["OR garden", 0, 0],
    [")", 0, 0],
    ["garden AND", 45, 0],
    ["garden OR", 45, 0],
    ["(garden", 45, 0],
  ])("%j scores A %d and B %d", (query, a, b) => {
    const [scoreA, scoreB] = scores(query);
    expect(scoreA).toBeCloseTo(a, 10);
    expect(scoreB).toBeCloseTo(b, 10);
  });

  it("takes the saved-text score when it is higher, unweighted, but never for a tag term", () => {
    const archive: ArchiveScores = new Map([[gardenA.id, new Map([["garden", 50]])]]);
    expect(scores("garden", archive)[0]).toBe(50);
    expect(scores("Garden", archive)[0]).toBe(50);
    expect(scores("#garden", archive)[0]).toBe(54);
    // A lower saved-text score changes nothing.
    expect(scores("garden", new Map([[gardenA.id, new Map([["garden", 5]])]]))[0]).toBe(45);
  });

  it("finds saved-text scores of non-ASCII terms under the native lower-casing", () => {
    const b = bookmark({ title: "x" });
    const archive: ArchiveScores = new Map([[b.id, new Map([["i\u0307stanbul", 8], ["\u03bf\u03b4\u03bf\u03c2", 7]])]]);
    const context = { collectionName: () => "", archiveScores: archive };
    expect(scoreBookmark(b, "İSTANBUL", parseQuery("İSTANBUL"), context)).toBe(8);
    expect(scoreBookmark(b, "ΟΔΟΣ", parseQuery("ΟΔΟΣ"), context)).toBe(7);
  });
});

describe("computeVisible", () => {
  const day = (d: number) => `2024-03-${String(d).padStart(2, "0")}T12:00:00+00:00`;
  const archived = bookmark({ title: "Old garden", archived: true, createdAt: day(2), archive: { mode: "html", folder: "f", updatedAt: null, htmlAvailable: true, textAvailable: true } });
  const favourite = bookmark({ title: "Star", favorite: true, createdAt: day(3), tags: ["x"], domain: "b.example", openCount: 3, lastOpenedAt: day(10) });
  const noted = bookmark({ title: "Notes here", notes: "  kept  ", createdAt: day(1), domain: "a.example", openCount: 3, lastOpenedAt: day(12) });
  const blankNotes = bookmark({ title: "blank", notes: "   ", createdAt: day(4), tags: ["y"], collectionId: "reading" });
  const snapshot = library([archived, favourite, noted, blankNotes]);
  const titles = (v: Partial<ViewState>, archive: ArchiveScores = new Map()) =>
    computeVisible(snapshot, view(v), archive).map((b) => b.title);

  it.each<[string, Partial<ViewState>, string[]]>([
    ["all, newest first, no archived", {}, ["blank", "Star", "Notes here"]],
    ["oldest first", { sort: "oldest" }, ["Notes here", "Star", "blank"]],
    ["titles by collation", { sort: "title" }, ["blank", "Notes here", "Star"]],
    ["most visited, then last opened", { sort: "visited" }, ["Notes here", "Star", "blank"]],
    ["archive", { scope: "archive" }, ["Old garden"]],
    ["saved copies include archived ones", { scope: "saved-copies" }, ["Old garden"]],
    ["favorites", { scope: "favorites" }, ["Star"]],
    ["a collection", { scope: "collection", scopeId: "reading" }, ["blank"]],
    ["a tag", { scope: "tag", scopeId: "x" }, ["Star"]],
    ["a tag scope without a tag", { scope: "tag" }, []],
    ["a saved query acts through the query", { scope: "saved-query", scopeId: "q", query: "star" }, ["Star"]],
    ["one local day", { addedFrom: "2024-03-03", addedTo: "2024-03-03" }, ["Star"]],
    ["from a day on", { addedFrom: "2024-03-03" }, ["blank", "Star"]],
    ["domains", { domains: ["a.example", "b.example"] }, ["Star", "Notes here"]],
    ["has notes: blank notes do not count", { hasNotes: true }, ["Notes here"]],
    ["never opened", { neverOpened: true }, ["blank"]],
    ["no tags", { hasNoTags: true }, ["Notes here"]],
    ["favorites only", { favoritesOnly: true }, ["Star"]],
    ["an archived bookmark matched by the query still hides outside the archive", { query: "garden" }, []],
  ])("%s", (_label, v, expected) => {
    expect(titles(v)).toEqual(expected);
  });

  it("ranks clearly higher scores first and leaves near ties to the sort", () => {
    const x = bookmark({ title: "b x", createdAt: day(1) });
    const y = bookmark({ title: "a y", createdAt: day(2) });
    const list = (a: number, b: number) =>
      computeVisible(library([x, y]), view({ query: "qqq", sort: "title" }), new Map([[x.id, new Map([["qqq", a]])], [y.id, new Map([["qqq", b]])]])).map((item) => item.title);
    expect(list(10.0, 10.005)).toEqual(["a y", "b x"]);
    expect(list(10.02, 10.0)).toEqual(["b x", "a y"]);
    // A chain of close scores sorts without failing.
    const chain = [0, 1, 2, 3].map((i) => bookmark({ title: `t${i}` }));
    const archive: ArchiveScores = new Map(chain.map((b, i) => [b.id, new Map([["qqq", 10 + i * 0.008]])]));
    expect(computeVisible(library(chain), view({ query: "qqq" }), archive)).toHaveLength(4);
  });

  it("keeps the snapshot's order for equal items", () => {
    const same = [1, 2, 3].map((i) => bookmark({ title: `same ${i}`, createdAt: day(5) }));
    expect(computeVisible(library(same), view(), new Map()).map((b) => b.title)).toEqual(["same 1", "same 2", "same 3"]);
  });
});
