import { beforeEach, describe, expect, it } from "vitest";
import { formatFilterDate } from "./dates";
import { visibleRevision } from "./search";
import { state } from "./state";
import { bookmark, collection, resetState, savedQuery, snapshot } from "./test_fixtures";
import type { Bookmark } from "./types";
import {
  addedFilterLabel,
  domainFilterLabel,
  filterDomains,
  renderCard,
  renderCardMenu,
  renderContent,
  renderPageHead,
} from "./views_list";

// The data-action values of a markup, in order.
function actions(markup: string): string[] {
  return [...markup.matchAll(/data-action="([^"]+)"/g)].map((match) => match[1]);
}

beforeEach(resetState);

describe("renderPageHead", () => {
  beforeEach(() => {
    state.snapshot = snapshot({ collections: [collection("c1", "Reading")], savedQueries: [savedQuery("q1", "Rust", "rust")] });
  });

  it.each([
    ["all", undefined, 2, "Your library", "All bookmarks", "2 bookmarks"],
    ["favorites", undefined, 1, "Your highlights", "Favorites", "1 bookmark worth returning to"],
    ["saved-copies", undefined, 0, "Kept for later", "Saved copies", "0 bookmarks with a local HTML copy"],
    ["archive", undefined, 3, "Out of sight, still nearby", "Archive", "3 archived bookmarks"],
    ["collection", "c1", 1, "Collection", "Reading", "1 bookmark in this collection"],
    ["collection", "gone", 1, "Collection", "Collection", "1 bookmark in this collection"],
    ["saved-query", "q1", 2, "Saved query", "Rust", "2 fresh bookmarks"],
    ["saved-query", "gone", 2, "Saved query", "Saved query", "2 fresh bookmarks"],
    ["tag", "garden", 1, "Tagged", "#garden", "1 matching bookmark"],
  ])("scope %s %s with %i shown", (scope, scopeId, n, eyebrow, title, subtitle) => {
    state.viewState = { ...state.viewState, scope, scopeId };
    expect(renderPageHead(n)).toEqual({ eyebrow, title, subtitle });
  });
});

describe("renderContent", () => {
  it("gives the list a host that names the view and the visible list's revision", () => {
    state.snapshot = snapshot({ bookmarks: [bookmark(), bookmark()] });
    state.viewState = { ...state.viewState, view: "list" };
    const markup = renderContent();
    expect(markup).toContain(`<div class="bookmark-virtualizer" data-virtual-view="list" data-visible-revision="${visibleRevision()}"></div>`);
    expect(markup).toContain("2 bookmarks");
    // The cards are drawn by the list, not here.
    expect(markup).not.toContain("bookmark-card");
  });

  it.each([
    ["an empty library", () => undefined, "Your orvik is waiting", "new-bookmark"],
    [
      "filters that match nothing",
      () => {
        state.snapshot = snapshot({ bookmarks: [bookmark()] });
        state.viewState = { ...state.viewState, favoritesOnly: true };
      },
      "Nothing found on this orvik",
      "clear-filters",
    ],
  ])("shows %s as an empty state", (_case, setUp, heading, action) => {
    setUp();
    const markup = renderContent();
    expect(markup).not.toContain("bookmark-virtualizer");
    expect(markup).toContain(`<h2>${heading}</h2>`);
    expect(markup).toContain(`data-action="${action}"`);
  });

  it.each([
    ["", [bookmark({ title: "garden" })], [], null],
    ["garden", [bookmark({ title: "garden" })], [collection("c1", "Reading")], { move: "", export: "" }],
    ["garden", [bookmark({ title: "garden" })], [], { move: " disabled", export: "" }],
    ["nowhere", [bookmark({ title: "garden" })], [collection("c1", "Reading")], { move: " disabled", export: " disabled" }],
  ])("with the query %j offers the search's actions: %j", (query, bookmarks, collections, offered) => {
    state.snapshot = snapshot({ bookmarks, collections });
    state.viewState = { ...state.viewState, query };
    const markup = renderContent();
    if (!offered) {
      expect(actions(markup)).not.toContain("new-saved-query");
      return;
    }
    expect(actions(markup)).toEqual(expect.arrayContaining(["new-saved-query", "move-search", "export-search"]));
    expect(markup).toMatch(new RegExp(`data-action="move-search" title="[^"]*"${offered.move}>`));
    expect(markup).toMatch(new RegExp(`data-action="export-search"${offered.export}>`));
  });
});

describe("the card", () => {
  const saved = { mode: "html" as const, folder: "f", updatedAt: "2024-01-02T00:00:00+00:00", htmlAvailable: true, textAvailable: true };
  const cases: [string, Partial<Bookmark>, boolean, string[], string][] = [
    ["no saved copy", {}, false, ["open-bookmark", "share-bookmark", "refresh-metadata", "edit-bookmark", "save-offline-copy", "archive", "delete-bookmark"], ""],
    [
      "a saved copy",
      { archive: saved },
      false,
      ["open-bookmark", "share-bookmark", "open-archive", "refresh-archive", "refresh-metadata", "edit-bookmark", "archive", "delete-bookmark"],
      "Raw HTML saved",
    ],
    [
      "a copy being saved",
      { archive: { ...saved, htmlAvailable: false } },
      true,
      ["open-bookmark", "share-bookmark", "refresh-archive", "refresh-metadata", "edit-bookmark", "archive", "delete-bookmark"],
      "Saving Raw HTML…",
    ],
    ["a saved copy being updated", { archive: saved }, true, ["open-bookmark", "share-bookmark", "open-archive", "refresh-archive", "refresh-metadata", "edit-bookmark", "archive", "delete-bookmark"], "Raw HTML saved · Updating Raw HTML"],
  ];

  it.each(cases)("with %s offers its actions and says where its copy is", (_case, fields, queued, menu, status) => {
    const b = bookmark(fields);
    state.snapshot = snapshot({ bookmarks: [b], pendingArchives: queued ? [{ id: b.id, mode: "html", queuedAt: "t1" }] : [] });
    expect(actions(renderCardMenu(b))).toEqual(menu);
    expect(renderCard(b).includes("archive-status")).toBe(status !== "");
    if (status) expect(renderCard(b)).toContain(status);
  });

  it("stops saying it is saving once the page saw its capture fail, until it is queued again", () => {
    const b = bookmark();
    state.snapshot = snapshot({ bookmarks: [b], pendingArchives: [{ id: b.id, mode: "html", queuedAt: "t1" }] });
    state.failedCopies.set(b.id, "t1");
    expect(renderCard(b)).not.toContain("Saving");
    expect(actions(renderCardMenu(b))).toContain("save-offline-copy");
    state.snapshot = snapshot({ bookmarks: [b], pendingArchives: [{ id: b.id, mode: "html", queuedAt: "t2" }] });
    expect(renderCard(b)).toContain("Saving Raw HTML…");
  });

  it("draws its menu open only for the card whose menu is open", () => {
    const [one, two] = [bookmark(), bookmark()];
    state.openMenuId = one.id;
    expect(renderCard(one)).toContain('class="bookmark-card menu-open"');
    expect(renderCard(one)).toContain('aria-expanded="true"');
    expect(renderCard(one)).toContain('class="context-menu"');
    expect(renderCard(two)).not.toContain("context-menu");
  });

  it("escapes what the bookmark holds, shows four tags and counts the rest", () => {
    const b = bookmark({ title: '<img src=x onerror="1">', tags: ["a", "b", "c", "d", "e", "f"], notes: "<b>note</b>" });
    const markup = renderCard(b);
    expect(markup).not.toContain("<img src=x");
    expect(markup).toContain("&lt;img src=x onerror=&quot;1&quot;&gt;");
    expect(markup).toContain("&lt;b&gt;note&lt;/b&gt;");
    expect(markup.match(/data-tag=/g)).toHaveLength(4);
    expect(markup).toContain('<span class="tag-pill">+2</span>');
  });
});

describe("the filter bar's labels", () => {
  it.each([
    ["", "", "Added"],
    ["2024-03-01", "", `Added since ${formatFilterDate("2024-03-01")}`],
    ["", "2024-03-31", `Added through ${formatFilterDate("2024-03-31")}`],
    ["2024-03-01", "2024-03-31", `Added · ${formatFilterDate("2024-03-01")} – ${formatFilterDate("2024-03-31")}`],
  ])("dates %j to %j read %j", (addedFrom, addedTo, label) => {
    state.viewState = { ...state.viewState, addedFrom, addedTo };
    expect(addedFilterLabel()).toBe(label);
  });

  it.each([
    [[], "Domain"],
    [["example.com"], "example.com"],
    [["a.org", "b.org", "c.org"], "Domains · 3"],
  ])("domains %j read %j", (domains, label) => {
    state.viewState = { ...state.viewState, domains };
    expect(domainFilterLabel()).toBe(label);
  });

  it("offers every domain once, archived bookmarks' and chosen ones no bookmark has any more included", () => {
    state.snapshot = snapshot({
      bookmarks: [bookmark({ domain: "b.org" }), bookmark({ domain: "a.org", archived: true }), bookmark({ domain: "b.org" }), bookmark({ domain: "" })],
    });
    state.viewState = { ...state.viewState, domains: ["gone.net", "a.org"] };
    expect(filterDomains()).toEqual(["a.org", "b.org", "gone.net"]);
  });
});
