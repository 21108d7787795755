// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { redrawModal, renderApp, withBaseHref } from "./render";
import { requestScrollReset, state } from "./state";
import { bookmark, resetState, snapshot } from "./test_fixtures";
import type { Bookmark } from "./types";

// The list draws every card at once and records what the render entry asks
// of it; the real one measures a laid-out page, which this document is not.
const lists = vi.hoisted(() => [] as { hostElement: HTMLElement; items: unknown[]; refresh: () => void; update: () => void; destroyed: boolean }[]);

vi.mock("./virtualizer", () => ({
  BookmarkVirtualizer: class {
    hostElement: HTMLElement;
    items: unknown[];
    destroyed = false;
    refresh = vi.fn();
    update = vi.fn();
    constructor(options: { hostElement: HTMLElement; items: unknown[]; renderItem: (item: unknown) => string; onRendered: () => void }) {
      this.hostElement = options.hostElement;
      this.items = options.items;
      options.hostElement.innerHTML = options.items.map(options.renderItem).join("");
      options.onRendered();
      lists.push(this);
    }
    destroy() {
      this.destroyed = true;
    }
  },
}));

const app = () => document.getElementById("app")!;
const region = (selector: string) => app().querySelector<HTMLElement>(selector)!;

function library(bookmarks: Bookmark[]) {
  state.snapshot = snapshot({ bookmarks });
}

beforeEach(() => {
  resetState();
  state.virtualizer = null;
  lists.length = 0;
  document.body.innerHTML = '<div id="app"></div>';
});

afterEach(() => {
  vi.useRealTimers();
});

describe("renderApp", () => {
  it("draws the opening layout, then the lock screen from an empty copy", () => {
    state.opening = true;
    renderApp();
    expect(app().textContent).toContain("Opening your orvik…");

    state.opening = false;
    state.locked = true;
    library([bookmark()]);
    state.modal = { kind: "settings" };
    renderApp();
    expect(state.snapshot.bookmarks).toEqual([]);
    expect(state.modal).toBeNull();
    expect(region(".locked-shell").querySelector("#unlock-form")).not.toBeNull();
    expect(app().querySelector(".sidebar")).toBeNull();
  });

  it("replaces only the regions whose markup changed, and keeps the list while its items stay", () => {
    library([bookmark({ favorite: true }), bookmark()]);
    renderApp();
    const drawn = () => [".sidebar", ".topbar", ".content", "#modal-root"].map(region);
    const [sidebar, topbar, content, modalRoot] = drawn();
    expect(lists).toHaveLength(1);
    expect(region(".bookmark-virtualizer").querySelectorAll(".bookmark-card")).toHaveLength(2);

    renderApp();
    drawn().forEach((element, i) => expect(element).toBe([sidebar, topbar, content, modalRoot][i]));
    expect(lists).toHaveLength(1);
    expect(lists[0].refresh).toHaveBeenCalledTimes(1);

    state.searchText = "typed";
    renderApp();
    const afterTyping = drawn();
    expect(afterTyping[1]).not.toBe(topbar);
    expect(afterTyping[0]).toBe(sidebar);
    expect(afterTyping[2]).toBe(content);

    state.viewState = { ...state.viewState, scope: "favorites" };
    renderApp();
    const afterScope = drawn();
    expect(afterScope[0]).not.toBe(sidebar);
    expect(afterScope[2]).not.toBe(content);
    expect(afterScope[3]).toBe(modalRoot);
    expect(lists).toHaveLength(2);
    expect(lists[0].destroyed).toBe(true);
    expect(lists[1].items).toHaveLength(1);
  });

  it("keeps a replaced region's scroll offset and the list's, unless a scroll reset is asked", () => {
    const b = bookmark();
    library([b]);
    renderApp();
    region(".sidebar").scrollTop = 120;
    region(".content").scrollTop = 300;
    state.viewState = { ...state.viewState, scope: "favorites" };
    library([{ ...b, favorite: true }]);
    renderApp();
    expect(region(".sidebar").scrollTop).toBe(120);
    expect(region(".content").scrollTop).toBe(300);
    expect(lists.at(-1)!.update).toHaveBeenCalled();

    library([{ ...b, title: "Renamed", favorite: true }]);
    requestScrollReset();
    renderApp();
    expect(region(".content").scrollTop).toBe(0);
  });

  it("carries a card's loaded images over to the redrawn list", () => {
    const b = bookmark({ imageUrl: "https://example.com/cover.png", faviconUrl: "https://example.com/icon.png" });
    library([b]);
    renderApp();
    const images = [...region(".bookmark-card").querySelectorAll("img")];
    expect(images).toHaveLength(2);

    library([{ ...b, title: "Renamed" }]);
    renderApp();
    expect(lists).toHaveLength(2);
    expect(region(".card-title").textContent).toBe("Renamed");
    const kept = [...region(".bookmark-card").querySelectorAll("img")];
    expect(kept).toHaveLength(2);
    kept.forEach((image, i) => expect(image).toBe(images[i]));
  });

  it("puts the letter tile in place of a cover that fails to load", () => {
    library([bookmark({ domain: "garden.org", imageUrl: "https://garden.org/broken.png" })]);
    renderApp();
    const cover = region("[data-fallback-image]");
    const frame = cover.parentElement!;
    cover.dispatchEvent(new Event("error"));
    expect(frame.querySelector("img")).toBeNull();
    expect(frame.querySelector(".image-fallback")?.textContent).toBe("G");
  });

  it("gives a newly drawn dialog's first control the focus once the current task ends", () => {
    vi.useFakeTimers();
    library([]);
    renderApp();
    state.modal = { kind: "collection" };
    renderApp();
    expect(document.activeElement?.id).not.toBe("collection-name");
    vi.runAllTimers();
    expect(document.activeElement?.id).toBe("collection-name");
  });

  it("draws an unchanged dialog again only when asked to", () => {
    state.modal = { kind: "collection" };
    renderApp();
    const form = region("#collection-form");
    renderApp();
    expect(region("#collection-form")).toBe(form);
    redrawModal();
    expect(region("#collection-form")).not.toBe(form);
  });

  it("puts the saved page into the viewer's sandboxed frame after drawing it", () => {
    state.modal = { kind: "archive", id: "b1", title: "Garden", html: "<p>Plans</p>", baseUrl: "https://garden.org/" };
    renderApp();
    const frame = region("#archive-viewer-frame") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.srcdoc).toBe(withBaseHref("<p>Plans</p>", "https://garden.org/"));
  });

  it("keeps the search box's focus and caret when asked, across its replacement", () => {
    renderApp();
    const box = region("#global-search") as HTMLInputElement;
    box.value = "garden";
    box.focus();
    box.setSelectionRange(3, 3);
    state.searchText = "garden";
    renderApp(true);
    const next = region("#global-search") as HTMLInputElement;
    expect(next).not.toBe(box);
    expect(document.activeElement).toBe(next);
    expect([next.selectionStart, next.selectionEnd]).toEqual([3, 3]);
  });
});

describe("withBaseHref", () => {
  const base = '<base href="https://garden.org/a?b=1&amp;c=&quot;2&quot;" />';
  it.each([
    ["a page with a head", "<html><HEAD lang=en><title>t</title></head></html>", `<html><HEAD lang=en>${base}<title>t</title></head></html>`],
    ["a page with html but no head", '<html class="x"><body>b</body></html>', `<html class="x"><head>${base}</head><body>b</body></html>`],
    ["a fragment", "<p>Plans</p>", `<!doctype html><html><head>${base}</head><body><p>Plans</p></body></html>`],
    ["a page with its own base", '<head><BASE href="/x/"></head>', '<head><BASE href="/x/"></head>'],
    ["a header element that is no head", "<header>h</header>", `<!doctype html><html><head>${base}</head><body><header>h</header></body></html>`],
  ])("%s", (_case, html, shown) => {
    expect(withBaseHref(html, 'https://garden.org/a?b=1&c="2"')).toBe(shown);
  });

  it("leaves the page as stored without a base address", () => {
    expect(withBaseHref("<p>Plans</p>", "")).toBe("<p>Plans</p>");
  });
});
