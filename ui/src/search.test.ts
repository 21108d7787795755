import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { acceptSnapshot, applySavedQuery, requestArchiveScores, scheduleSearch, visibleBookmarks, visibleRevision } from "./search";
import { invoke } from "./shell";
import { SEARCH_DELAY_MS, connectRender, state } from "./state";
import { bookmark, resetState, savedQuery, snapshot } from "./test_fixtures";
import type { ArchiveTermScore } from "./types";

vi.mock("./shell", () => ({ invoke: vi.fn() }));

const ask = vi.mocked(invoke);
const render = vi.fn();

// An answer the test gives when it chooses.
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

beforeEach(() => {
  resetState();
  vi.useFakeTimers();
  ask.mockReset();
  ask.mockResolvedValue([]);
  render.mockReset();
  connectRender(render);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("visibleBookmarks", () => {
  const garden = bookmark({ title: "Garden", createdAt: "2024-02-01T00:00:00+00:00" });
  const kitchen = bookmark({ title: "Kitchen", createdAt: "2024-03-01T00:00:00+00:00", favorite: true });

  beforeEach(() => {
    state.snapshot = snapshot({ bookmarks: [garden, kitchen] });
  });

  it("lists the snapshot's own records in display order", () => {
    expect(visibleBookmarks()).toEqual([kitchen, garden]);
    expect(visibleBookmarks()[0]).toBe(kitchen);
  });

  it.each([
    ["nothing changed", () => undefined, false],
    ["the view (grid or list)", () => (state.viewState = { ...state.viewState, view: "list" }), false],
    ["a search text still being typed", () => (state.searchText = "gar"), false],
    ["the sort", () => (state.viewState = { ...state.viewState, sort: "title" }), true],
    ["a filter", () => (state.viewState = { ...state.viewState, favoritesOnly: true }), true],
    ["the query", () => (state.viewState = { ...state.viewState, query: "garden" }), true],
    ["a new snapshot with the same records", () => (state.snapshot = snapshot({ bookmarks: [garden, kitchen] })), true],
    ["new saved-text scores", () => (state.archiveScores = new Map()), true],
  ])("after %s, is computed again: %j", (_change, change, again) => {
    const before = visibleBookmarks();
    const revision = visibleRevision();
    change();
    const after = visibleBookmarks();
    expect(after === before).toBe(!again);
    expect(visibleRevision()).toBe(again ? revision + 1 : revision);
  });
});

describe("scheduleSearch", () => {
  it("applies the text once typing pauses for the search delay, and redraws keeping the search box's focus", () => {
    scheduleSearch("gar");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    scheduleSearch("garden");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect(state.viewState.query).toBe("");
    expect(render).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(state.viewState.query).toBe("garden");
    expect(state.scrollResetPending).toBe(true);
    expect(render.mock.calls).toEqual([[true]]);
  });

  it("leaves a saved query for the whole library", () => {
    state.viewState = { ...state.viewState, query: "rust", scope: "saved-query", scopeId: "q1", sort: "title" };
    scheduleSearch("rust tutorial");
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(state.viewState).toMatchObject({ query: "rust tutorial", scope: "all", scopeId: undefined, sort: "title" });
  });

  it("does nothing when the text is the query already", () => {
    state.viewState = { ...state.viewState, query: "garden" };
    scheduleSearch("garden");
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(render).not.toHaveBeenCalled();
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("requestArchiveScores", () => {
  const apply = (query: string) => {
    state.viewState = { ...state.viewState, query };
    requestArchiveScores(query);
  };

  it("asks for the query's terms once the current task ends, and ranks by the answer", async () => {
    apply("Garden OR #kitchen");
    expect(ask).not.toHaveBeenCalled();
    ask.mockResolvedValue([
      { id: "b1", term: "garden", score: 2 },
      { id: "b1", term: "other", score: 1 },
      { id: 7, term: "garden", score: 1 } as unknown as ArchiveTermScore,
    ]);
    await vi.runAllTimersAsync();
    expect(ask.mock.calls).toEqual([["search_archive_terms", { terms: ["garden"] }]]);
    expect(state.archiveScores).toEqual(new Map([["b1", new Map([["garden", 2], ["other", 1]])]]));
    expect(state.scrollResetPending).toBe(true);
    expect(render.mock.calls).toEqual([[true]]);
  });

  it("asks nothing for a query without a saved-text term, and drops the scores it had", async () => {
    state.archiveScores = new Map([["b1", new Map([["garden", 2]])]]);
    apply("#kitchen");
    await vi.runAllTimersAsync();
    expect(ask).not.toHaveBeenCalled();
    expect(state.archiveScores.size).toBe(0);
  });

  it.each([
    ["a newer request was made", () => requestArchiveScores("#kitchen")],
    ["the query changed", () => (state.viewState = { ...state.viewState, query: "kitchen" })],
    ["the app locked", () => (state.lockEpoch += 1)],
  ])("drops an answer that arrives after %s", async (_case, meanwhile) => {
    const answer = deferred<ArchiveTermScore[]>();
    ask.mockReturnValueOnce(answer.promise);
    apply("garden");
    await vi.runAllTimersAsync();
    meanwhile();
    const scores = state.archiveScores;
    answer.resolve([{ id: "b1", term: "garden", score: 3 }]);
    await vi.runAllTimersAsync();
    expect(state.archiveScores).toBe(scores);
    expect(state.archiveScores.get("b1")?.get("garden")).toBeUndefined();
    expect(render).not.toHaveBeenCalled();
  });
});

describe("acceptSnapshot", () => {
  const answer = snapshot({ bookmarks: [bookmark()] });

  it.each([
    ["an answer to a call begun before a lock", () => (state.lockEpoch = 1), 0, false],
    ["any answer while locked", () => (state.locked = true), 0, false],
    ["an answer of the current epoch", () => (state.lockEpoch = 3), 3, true],
  ])("takes %s: %j", (_case, setUp, epoch, taken) => {
    setUp();
    const before = state.snapshot;
    expect(acceptSnapshot(answer, epoch)).toBe(taken);
    expect(state.snapshot).toBe(taken ? answer : before);
    expect(render).not.toHaveBeenCalled();
  });

  describe("with a saved query as the scope", () => {
    beforeEach(() => {
      state.snapshot = snapshot({ savedQueries: [savedQuery("q1", "Rust", "rust")] });
      applySavedQuery(state.snapshot.savedQueries[0]);
      state.viewState = { ...state.viewState, sort: "title", favoritesOnly: true };
    });

    it("keeps the view when the saved query is unchanged", () => {
      const view = state.viewState;
      acceptSnapshot(snapshot({ savedQueries: [savedQuery("q1", "Rust again", "rust")] }), 0);
      expect(state.viewState).toBe(view);
    });

    it("applies its new text when it changed elsewhere", () => {
      acceptSnapshot(snapshot({ savedQueries: [savedQuery("q1", "Rust", "rust tutorial")] }), 0);
      expect(state.searchText).toBe("rust tutorial");
      expect(state.viewState).toMatchObject({ query: "rust tutorial", scope: "saved-query", scopeId: "q1", sort: "title", favoritesOnly: false });
    });

    it("returns to the whole library with an empty search when it is gone", () => {
      state.scrollResetPending = false;
      acceptSnapshot(snapshot(), 0);
      expect(state.searchText).toBe("");
      expect(state.viewState).toMatchObject({ query: "", scope: "all", scopeId: undefined, sort: "title", favoritesOnly: false });
      expect(state.scrollResetPending).toBe(true);
    });
  });
});

describe("applySavedQuery", () => {
  it("puts its text in the search box and the query, clears the filters and keeps sort and view", async () => {
    state.viewState = {
      ...state.viewState,
      sort: "domain",
      view: "list",
      addedFrom: "2024-01-01",
      domains: ["example.com"],
      hasNotes: true,
    };
    scheduleSearch("typed meanwhile");
    applySavedQuery(savedQuery("q1", "Rust", "rust"));
    await vi.runAllTimersAsync();
    expect(state.searchText).toBe("rust");
    expect(state.viewState).toEqual({
      query: "rust",
      scope: "saved-query",
      scopeId: "q1",
      sort: "domain",
      view: "list",
      addedFrom: "",
      addedTo: "",
      domains: [],
      hasSavedCopy: false,
      favoritesOnly: false,
      neverOpened: false,
      hasNotes: false,
      hasNoTags: false,
    });
    // The text typed before is not applied over it; the scores asked are the saved query's.
    expect(ask.mock.calls).toEqual([["search_archive_terms", { terms: ["rust"] }]]);
    expect(state.scrollResetPending).toBe(true);
  });
});
