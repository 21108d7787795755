import { beforeEach, describe, expect, it } from "vitest";
import { renderIcon } from "./icons";
import { state } from "./state";
import { bookmark, collection, resetState, savedQuery, snapshot } from "./test_fixtures";
import { renderLockScreen, renderSidebar, renderTitlebar, renderTopbar } from "./views_frame";

beforeEach(resetState);

// The count the sidebar shows on the entry that matches a selector's attributes.
function countOf(markup: string, attributes: string): number | null {
  const match = new RegExp(`${attributes}>.*?<span class="nav-count">(\\d+)</span>`).exec(markup);
  return match ? Number(match[1]) : null;
}

describe("renderSidebar", () => {
  const saved = { mode: "html" as const, folder: "f", updatedAt: null, htmlAvailable: true, textAvailable: false };

  beforeEach(() => {
    state.snapshot = snapshot({
      bookmarks: [
        bookmark({ favorite: true, collectionId: "c1", archive: saved }),
        bookmark({ collectionId: "c1" }),
        bookmark({ archived: true, favorite: true, collectionId: "c1", archive: saved }),
        bookmark({ collectionId: "c2" }),
      ],
      collections: [collection("c1", "Reading"), collection("c2", "Cooking"), collection("c3", "Empty")],
      savedQueries: [savedQuery("q1", "Rust", "rust -video")],
      tags: [{ name: "garden", count: 3 }],
    });
  });

  it.each([
    ['data-nav="all"', 3],
    ['data-nav="favorites"', 1],
    // A saved copy counts whether or not its bookmark is archived.
    ['data-nav="saved-copies"', 2],
    ['data-nav="archive"', 1],
    ['data-nav="collection" data-scope-id="c1"', 2],
    ['data-nav="collection" data-scope-id="c2"', 1],
    ['data-nav="collection" data-scope-id="c3"', 0],
    ['data-nav="tag" data-scope-id="garden"', 3],
  ])("counts %s as %i, archived bookmarks only in the archive", (attributes, count) => {
    expect(countOf(renderSidebar(), attributes)).toBe(count);
  });

  it.each([
    ["all", undefined, 'class="nav-item active" data-nav="all"'],
    ["collection", "c2", 'class="nav-item collection-nav-item active" data-nav="collection" data-scope-id="c2"'],
    ["saved-query", "q1", 'class="nav-item collection-nav-item active" data-nav="saved-query" data-scope-id="q1"'],
    ["tag", "garden", 'class="nav-item active" data-nav="tag" data-scope-id="garden"'],
  ])("marks the scope %s %s, and only it, as active", (scope, scopeId, entry) => {
    state.viewState = { ...state.viewState, scope, scopeId };
    const markup = renderSidebar();
    expect(markup).toContain(entry);
    expect(markup.match(/ active"/g)).toHaveLength(1);
  });

  it("counts once per snapshot and again for a new one", () => {
    expect(countOf(renderSidebar(), 'data-nav="all"')).toBe(3);
    state.snapshot = snapshot({ bookmarks: [bookmark()] });
    expect(countOf(renderSidebar(), 'data-nav="all"')).toBe(1);
  });
});

describe("renderTopbar", () => {
  it.each([
    [false, false, null, "Set a password to enable locking", true, false],
    [true, false, null, "Lock Orvik", false, false],
    [true, true, null, "Locking Orvik…", true, true],
    [true, false, "updating", "Updating Orvik security…", true, true],
  ])("with a password %j, locking %j and an update %j, the lock button reads %j", (configured, locking, update, label, disabled, busy) => {
    state.securityStatus = { ...state.securityStatus, passwordConfigured: configured };
    state.locking = locking;
    state.securityUpdate = update;
    const button = /<button [^>]*data-action="lock-now"[^>]*>(.*?)<\/button>/.exec(renderTopbar())!;
    expect(button[0]).toContain(`aria-label="${label}"`);
    expect(button[0].includes(" disabled>")).toBe(disabled);
    expect(button[1].includes("spinner")).toBe(busy);
    expect(renderTopbar().includes("Saving security…")).toBe(update !== null);
  });

  it("shows the search box's own text, escaped", () => {
    state.searchText = '"><script>';
    state.viewState = { ...state.viewState, query: "older" };
    expect(renderTopbar()).toContain('value="&quot;&gt;&lt;script&gt;"');
  });
});

describe("renderLockScreen", () => {
  it.each([
    [false, "", "Unlock Orvik", false],
    [true, "", "Unlocking…", true],
    [false, "Wrong <password>", "Unlock Orvik", false],
  ])("unlocking %j with the error %j", (unlocking, error, button, disabled) => {
    state.unlocking = unlocking;
    state.unlockError = error;
    const markup = renderLockScreen();
    expect(markup).toContain(`${button}</button>`);
    expect(markup.match(/ disabled/g)?.length ?? 0).toBe(disabled ? 2 : 0);
    expect(markup.includes("fetch-status error")).toBe(error !== "");
    if (error) expect(markup).toContain("Wrong &lt;password&gt;");
  });
});

describe("renderTitlebar", () => {
  it.each([
    [false, "Maximize window", "window-maximize" as const],
    [true, "Restore window", "window-restore" as const],
  ])("maximised %j: the button reads %j", (maximized, label, icon) => {
    state.windowMaximized = maximized;
    const button = /<button [^>]*data-window-action="maximize"[^>]*>.*?<\/button>/.exec(renderTitlebar())![0];
    expect(button).toContain(`aria-label="${label}"`);
    expect(button).toContain(`title="${label}"`);
    expect(button).toContain(renderIcon(icon));
  });
});
