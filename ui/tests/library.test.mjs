// The library in a real browser: scopes and counts, search and its delay,
// filters and popovers, sort and view, the list, the change event, and
// hostile values shown as text.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { App, closeBrowser, draft, seed } from "./harness.mjs";

after(closeBrowser);

async function withApp(options, body) {
  const app = await App.open(options);
  try {
    await body(app);
    assert.deepEqual(app.errors, [], "the page reported errors");
  } finally {
    await app.close();
  }
}

const text = (locator) => locator.innerText();

describe("scopes and counts", () => {
  it("counts each scope, switches between them and shows the empty state", async () => {
    await withApp({}, async (app) => {
      const reading = await app.bridge.call("save_collection", { draft: { name: "Reading", color: "#336699" } });
      const collectionId = reading.collections[0].id;
      await seed(app.bridge, [
        draft({ title: "Garden planner", tags: ["garden", "plans"], favorite: true }),
        draft({ title: "Tomato guide", tags: ["tomato"], collectionId }),
        draft({ title: "Old notes", archived: true, favorite: true, collectionId }),
        draft({ title: "Loose page" }),
      ]);
      await app.openLibrary();
      const { page } = app;
      const count = (nav) => text(page.locator(`.nav-item[data-nav="${nav}"] .nav-count`).first());
      assert.equal(await count("all"), "3");
      assert.equal(await count("favorites"), "1");
      assert.equal(await count("archive"), "1");
      assert.equal(await count("saved-copies"), "0");
      assert.equal(await text(page.locator('.collection-nav-item[data-nav="collection"] .nav-count')), "1");
      assert.equal(await text(page.locator(".page-subtitle")), "3 bookmarks");
      assert.equal(await page.locator(".bookmark-card").count(), 3);

      await page.click('.nav-item[data-nav="archive"]');
      assert.equal(await text(page.locator(".page-head h1")), "Archive");
      assert.equal(await text(page.locator(".page-subtitle")), "1 archived bookmark");
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Old notes"]);
      assert.equal(await page.locator('.nav-item.active').getAttribute("data-nav"), "archive");

      await page.click('.collection-nav-item[data-nav="collection"]');
      assert.equal(await text(page.locator(".page-head h1")), "Reading");
      assert.equal(await text(page.locator(".page-subtitle")), "1 bookmark in this collection");

      // A tag pill opens the tag scope, not the card's details.
      await page.click('.nav-item[data-nav="all"]');
      await page.locator('.tag-pill[data-tag="garden"]').click();
      assert.equal(await text(page.locator(".page-head h1")), "#garden");
      assert.equal(await page.locator(".backdrop").count(), 0);

      // Favorites with a filter that leaves nothing: the filtered empty state.
      await page.click('.nav-item[data-nav="favorites"]');
      await page.click('[data-filter="no-tags"]');
      assert.equal(await text(page.locator(".empty-state h2")), "Nothing found on this orvik");
      await page.click('.empty-state [data-action="clear-filters"]');
      assert.equal(await text(page.locator(".page-head h1")), "All bookmarks");
      assert.equal(await page.locator('[data-filter="no-tags"].active').count(), 0);
    });
  });

  it("shows the waiting library and its first button when there is nothing yet", async () => {
    await withApp({}, async (app) => {
      await app.openLibrary();
      assert.equal(await text(app.page.locator(".empty-state h2")), "Your orvik is waiting");
      assert.equal(await text(app.page.locator(".page-subtitle")), "0 bookmarks");
      assert.equal(await app.page.locator(".nav-label", { hasText: "All tags" }).count(), 0);
    });
  });
});

describe("search", () => {
  it("applies the typed text after a pause of 250 ms, then asks for saved-text scores once", async () => {
    await withApp({ clock: true }, async (app) => {
      await seed(app.bridge, [
        draft({ title: "Garden planner", tags: ["garden"] }),
        draft({ title: "Tomato guide", tags: ["tomato"] }),
        draft({ title: "Greenhouse" }),
      ]);
      const { page } = app;
      await app.goto();
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.locator(".bookmark-card").count(), 3);

      const box = page.locator("#global-search");
      await box.click();
      await box.pressSequentially("Garden");
      await page.clock.runFor(200);
      // Still the whole list, and no search-result chips yet.
      assert.equal(await page.locator(".bookmark-card").count(), 3);
      assert.equal(await page.locator(".search-result-actions").count(), 0);
      await page.clock.runFor(60);
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Garden planner"]);
      assert.equal(await text(page.locator(".search-move-chip")), "Move 1 result");
      // The box kept the focus and the caret while the list changed.
      assert.equal(await page.evaluate(() => document.activeElement?.id), "global-search");
      assert.equal(await page.evaluate(() => document.querySelector("#global-search").selectionStart), 6);

      await page.clock.runFor(10);
      const asked = app.callsOf("search_archive_terms");
      assert.deepEqual(asked.map((call) => call.args), [{ terms: ["garden"] }]);

      // Blanks are no query for the chips, but still an active filter.
      await box.fill("   ");
      await page.clock.runFor(300);
      assert.equal(await page.locator(".search-result-actions").count(), 0);
      assert.equal(await page.locator(".clear-filter-chip").count(), 1);
      assert.equal(await page.locator(".bookmark-card").count(), 3);
    });
  });

  it("re-ranks with saved-text scores and drops an answer for a query no longer applied", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await withApp(
      {
        clock: true,
        // Held and scored here: the native search would read real saved copies.
        commands: {
          search_archive_terms: async (args, app) => {
            const ids = Object.fromEntries((await app.bridge.call("get_snapshot")).bookmarks.map((b) => [b.title, b.id]));
            if (args.terms[0] === "stale") await held;
            return [{ id: ids["Beta"], term: args.terms[0], score: 80 }];
          },
        },
      },
      async (app) => {
        await seed(app.bridge, [draft({ title: "Alpha orbit" }), draft({ title: "Beta" })]);
        const { page } = app;
        await app.goto();
        await page.locator(".sidebar").waitFor();
        const box = page.locator("#global-search");
        // "orbit" matches only Alpha's title; Beta's saved text scores 80.
        await box.fill("orbit");
        await page.clock.runFor(260);
        await page.clock.runFor(10);
        await page.waitForFunction(() => document.querySelectorAll(".bookmark-card").length === 2);
        assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Beta", "Alpha orbit"]);

        // An answer that arrives after the query changed is not used.
        await box.fill("stale");
        await page.clock.runFor(270);
        await box.fill("orbit");
        await page.clock.runFor(270);
        await page.waitForFunction(() => document.querySelectorAll(".bookmark-card").length === 2);
        release();
        await page.clock.runFor(50);
        assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Beta", "Alpha orbit"]);
      },
    );
  });

  it("keeps saved-text scores for non-ASCII terms: the page lowers as the native side does", async () => {
    await withApp({}, async (app) => {
      const words = ["İSTANBUL", "ΟΔΟΣ", "Straße", "ǅemal", "KELVIN\u212a"];
      const saved = await seed(app.bridge, [draft({ title: "x", tags: words })]);
      await app.openLibrary();
      const lowered = await app.page.evaluate((list) => list.map((w) => w.toLowerCase()), words);
      // The native side stores tags through its own full lower-casing.
      assert.deepEqual(saved.bookmarks[0].tags, lowered);
    });
  });
});

describe("filters and popovers", () => {
  it("opens one popover at a time, filters domains in place and clears", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [
        draft({ url: "https://alpha.example/a", title: "A", notes: "kept" }),
        draft({ url: "https://beta.example/b", title: "B" }),
        draft({ url: "https://www.gamma.example/c", title: "C", favorite: true }),
      ]);
      // Resolving the addresses fails: they are stored as given.
      await app.openLibrary();
      const { page } = app;
      await page.click('[data-action="toggle-added-filter"]');
      assert.equal(await page.locator("#added-filter-options").isVisible(), true);
      await page.click('[data-action="toggle-domain-filter"]');
      assert.equal(await page.locator("#added-filter-options").isVisible(), false);
      assert.equal(await page.locator("#domain-filter-options").isVisible(), true);
      await page.waitForFunction(() => document.activeElement?.id === "domain-filter-search");

      await page.keyboard.type("GAM");
      assert.deepEqual(await page.locator(".filter-option:visible").allInnerTexts(), ["gamma.example"]);
      await page.keyboard.type("zz");
      assert.equal(await page.locator("#domain-filter-empty").isVisible(), true);
      assert.equal(await text(page.locator("#domain-filter-empty")), "No matching domains.");
      await page.fill("#domain-filter-search", "");
      await page.check('input[data-domain-filter][value="alpha.example"]');
      await page.check('input[data-domain-filter][value="beta.example"]');
      assert.equal(await text(page.locator('[data-action="toggle-domain-filter"] span')), "Domains · 2");
      assert.deepEqual((await page.locator(".card-title").allInnerTexts()).sort(), ["A", "B"]);

      // A click elsewhere closes the popover; the filter stays.
      await page.click(".page-head h1");
      assert.equal(await page.locator("#domain-filter-options").isVisible(), false);
      await page.click('[data-filter="notes"]');
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["A"]);
      await page.click(".clear-filter-chip");
      assert.equal(await page.locator(".bookmark-card").count(), 3);
      assert.equal(await text(page.locator('[data-action="toggle-domain-filter"] span')), "Domain");
    });
  });

  it("moves the other date bound along and keeps the day's bookmarks", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Today's" })]);
      await app.openLibrary();
      const { page } = app;
      const today = await page.evaluate(() => {
        const d = new Date();
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      });
      await page.click('[data-action="toggle-added-filter"]');
      await page.fill("#added-to-filter", "2001-01-01");
      assert.equal(await page.locator(".bookmark-card").count(), 0);
      await page.fill("#added-from-filter", today);
      // A start after the end moves the end to the same day.
      assert.equal(await page.inputValue("#added-to-filter"), today);
      assert.equal(await page.locator(".bookmark-card").count(), 1);
      await page.click('[data-action="clear-added-filter"]');
      assert.equal(await text(page.locator('[data-action="toggle-added-filter"] span')), "Added");
    });
  });
});

describe("sort and view", () => {
  it("sorts through the picker and keeps the view across a reload, not the sort", async () => {
    // Low enough that the three cards scroll.
    await withApp({ viewport: { width: 1200, height: 600 } }, async (app) => {
      await seed(app.bridge, [draft({ title: "banana" }), draft({ title: "Apple" }), draft({ title: "cherry" })]);
      await app.openLibrary();
      const { page } = app;
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["cherry", "Apple", "banana"]);
      await page.click(".sort-trigger");
      assert.equal(await page.locator("#sort-options").isVisible(), true);
      // A click inside the picker's own area keeps it open.
      await page.click("#sort-options", { position: { x: 3, y: 3 } });
      assert.equal(await page.locator("#sort-options").isVisible(), true);
      await page.click('[data-sort="title"]');
      assert.equal(await page.locator("#sort-options").isVisible(), false);
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Apple", "banana", "cherry"]);
      assert.equal(await text(page.locator(".sort-trigger span")), "Title A–Z");

      // The sort and the view already chosen: the picker closes, the list stays where it was.
      await page.evaluate(() => (document.querySelector(".content").scrollTop = 24));
      await page.click(".sort-trigger");
      await page.click('[data-sort="title"]');
      assert.equal(await page.locator("#sort-options").isVisible(), false);
      assert.equal(await page.locator(".sort-trigger").getAttribute("aria-expanded"), "false");
      await page.click('[data-view="grid"]');
      assert.equal(await page.evaluate(() => document.querySelector(".content").scrollTop), 24, "the list jumped to its top");

      await page.click('[data-view="list"]');
      assert.equal(await page.locator(".bookmark-virtualizer").getAttribute("data-virtual-view"), "list");
      assert.equal(await page.locator(".bookmark-list .bookmark-card").count(), 3);
      await page.reload();
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.locator('[data-view="list"].active').count(), 1);
      assert.equal(await page.locator(".bookmark-list .bookmark-card").count(), 3);
      assert.equal(await text(page.locator(".sort-trigger span")), "Newest first");
    });
  });
});

describe("the bookmark list", () => {
  it("keeps only the cards near the visible band, reaches the end and keeps its place on a change", async () => {
    await withApp({ viewport: { width: 1280, height: 800 } }, async (app) => {
      const drafts = [];
      for (let i = 0; i < 240; i++) drafts.push(draft({ title: `Item ${String(i).padStart(3, "0")}`, description: "x" }));
      await seed(app.bridge, drafts);
      await app.openLibrary();
      const { page } = app;
      await page.click(".sort-trigger");
      await page.click('[data-sort="title"]');
      const cards = await page.locator(".bookmark-card").count();
      assert.ok(cards > 0 && cards < 40, `${cards} cards in the page`);

      await page.evaluate(() => {
        const content = document.querySelector(".content");
        content.scrollTop = content.scrollHeight;
      });
      await page.waitForFunction(() => [...document.querySelectorAll(".card-title")].some((t) => t.textContent === "Item 239"));
      assert.ok((await page.locator(".bookmark-card").count()) < 40);

      // Favouriting a card far down redraws the list at the same offset.
      await page.evaluate(() => (document.querySelector(".content").scrollTop = 6000));
      await page.waitForTimeout(100);
      const before = await page.evaluate(() => document.querySelector(".content").scrollTop);
      // A card in the visible band, so that clicking it scrolls nothing.
      const star = await page.evaluate(() => {
        const box = document.querySelector(".content").getBoundingClientRect();
        const card = document.elementFromPoint(box.left + 150, box.top + box.height / 2).closest(".bookmark-card");
        const r = card.querySelector(".card-favorite").getBoundingClientRect();
        return { id: card.dataset.id, x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      const id = star.id;
      await page.mouse.click(star.x, star.y);
      await page.waitForFunction((cardId) => document.querySelector(`.bookmark-card[data-id="${cardId}"] .card-favorite.active`), id);
      assert.equal(await page.evaluate(() => document.querySelector(".content").scrollTop), before);
      assert.equal(await page.locator(".backdrop").count(), 0, "the star opened the details");
      assert.equal(await text(page.locator('.nav-item[data-nav="favorites"] .nav-count')), "1");
    });
  });

  it("keeps the loaded cover images of the cards it draws again, also at the top of the list", async () => {
    await withApp({}, async (app) => {
      const cover = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
      await seed(app.bridge, [draft({ title: "One", imageUrl: cover }), draft({ title: "Two", imageUrl: cover }), draft({ title: "Three", imageUrl: cover })]);
      await app.openLibrary();
      const { page } = app;
      await page.waitForFunction(() => [...document.querySelectorAll(".card-image img")].every((image) => image.complete));
      const marked = await page.evaluate(() => {
        for (const image of document.querySelectorAll(".card-image img")) image.orvikMark = true;
        return document.querySelectorAll(".card-image img").length;
      });
      assert.equal(marked, 3);
      assert.equal(await page.evaluate(() => document.querySelector(".content").scrollTop), 0);
      // A favourite changes the library: the list is drawn anew.
      await page.locator(".card-favorite").first().click();
      await page.locator(".card-favorite.active").waitFor();
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll(".card-image img")].map((image) => image.orvikMark === true)),
        [true, true, true],
        "a cover was loaded again",
      );
    });
  });

  it("opens a card's menu in place and closes it with Escape", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "One" })]);
      await app.openLibrary();
      const { page } = app;
      await page.click('[data-action="menu"]');
      assert.deepEqual(await page.locator(".context-menu button").allInnerTexts(), [
        "Open",
        "Share",
        "Refresh Metadata",
        "Edit Details",
        "Save Offline Copy",
        "Archive",
        "Delete",
      ]);
      assert.equal(await page.locator(".bookmark-card.menu-open").count(), 1);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".context-menu").count(), 0);
      // Enter on the focused card opens its details.
      await page.focus(".bookmark-card");
      await page.keyboard.press("Enter");
      assert.equal(await page.locator(".backdrop").count(), 1);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".backdrop").count(), 0);
      await page.keyboard.press("Control+Shift+K");
      assert.equal(await page.evaluate(() => document.activeElement?.id), "global-search");
    });
  });
});

describe("changes made elsewhere", () => {
  it("reloads once, 1,500 ms after the last of a burst of change events", async () => {
    await withApp({ clock: true }, async (app) => {
      await seed(app.bridge, [draft({ title: "First" })]);
      const { page } = app;
      await app.goto();
      await page.locator(".sidebar").waitFor();
      assert.ok(app.listened.has("orvik://api-library-changed"));
      const before = app.callsOf("get_snapshot").length;
      await app.bridge.call("save_bookmark", { draft: draft({ title: "Second" }) });
      for (let i = 0; i < 3; i++) {
        await app.emit("orvik://api-library-changed", { created: 1 });
        await page.clock.runFor(1000);
      }
      assert.equal(app.callsOf("get_snapshot").length, before);
      await page.clock.runFor(499);
      assert.equal(app.callsOf("get_snapshot").length, before);
      await page.clock.runFor(2);
      await page.waitForFunction(() => document.querySelectorAll(".bookmark-card").length === 2);
      assert.equal(app.callsOf("get_snapshot").length, before + 1);
    });
  });
});

describe("hostile values", () => {
  it("shows markup and script addresses as text and runs nothing", async () => {
    await withApp({}, async (app) => {
      const markup = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>`;
      const collection = await app.bridge.call("save_collection", {
        draft: { name: `<b onmouseover="window.__pwned=3">Evil</b>`, color: `red;background:url("javascript:window.__pwned=4")` },
      });
      await seed(app.bridge, [
        draft({
          title: markup,
          description: `"><svg onload="window.__pwned=5">`,
          imageUrl: "javascript:window.__pwned=6",
          faviconUrl: "javascript:window.__pwned=7",
          siteName: `<iframe src="javascript:window.__pwned=8">`,
          notes: "' onfocus='window.__pwned=9",
          tags: [`<i>tag</i>`, `"x`],
          collectionId: collection.collections[0].id,
        }),
      ]);
      await app.openLibrary();
      const { page } = app;
      assert.equal(await text(page.locator(".card-title")), markup);
      assert.equal(await page.locator("#app img:not(.favicon), #app script, #app svg[onload], #app iframe, #app b, #app i").count(), 0);
      // No cover: the letter tile; no favicon at all.
      assert.equal(await page.locator(".bookmark-card .image-fallback").count(), 1);
      assert.equal(await page.locator(".bookmark-card .favicon").count(), 0);
      assert.equal(await page.locator(".tag-pill").first().innerText(), "#<i>tag</i>");
      // The colour that is not a plain CSS colour draws the default one.
      const dot = await page.locator(".collection-nav-item .collection-dot").getAttribute("style");
      assert.equal(dot, "background: #e87752");
      await page.hover(".collection-nav-name");
      await page.click(".tag-pill >> nth=0");
      await page.fill("#global-search", markup);
      await page.waitForTimeout(400);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});
