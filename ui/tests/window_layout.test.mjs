// The window's layout at its default size (1200 × 780), measured in the
// browser: what the user sees and where a click lands; and keyboard focus,
// which an open dialog keeps and the list does not lose while it scrolls.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { App, closeBrowser, draft, pageServer, seed, tempFolder } from "./harness.mjs";

after(closeBrowser);

const WINDOW = { width: 1200, height: 780 };

async function withApp(options, body) {
  const app = await App.open({ viewport: WINDOW, ...options });
  try {
    await body(app);
    assert.deepEqual(app.errors, [], "the page reported errors");
  } finally {
    await app.close();
  }
}

// Waits until the dialogs' and panels' entrance animations have ended, so
// that boxes are measured where they come to rest.
async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
}

async function box(page, selector) {
  return page.locator(selector).first().evaluate((element) => element.getBoundingClientRect().toJSON());
}

// Whether a point of the window reaches the element (or something inside it).
async function reaches(page, selector, x, y) {
  return page.evaluate(([s, px, py]) => document.querySelector(s)?.contains(document.elementFromPoint(px, py)) === true, [selector, x, y]);
}

// The number of lines the text of an element takes.
async function lines(locator) {
  return locator.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const tops = new Set();
    for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top + rect.height / 2));
    // Text of one line shares one middle, whatever the glyphs' heights.
    const middles = [...tops].sort((a, b) => a - b);
    return middles.filter((middle, i) => i === 0 || middle - middles[i - 1] > 4).length;
  });
}

async function collections(bridge, names) {
  let snapshot = null;
  for (const name of names) snapshot = await bridge.call("save_collection", { draft: { name, color: "#788b6b" } });
  return snapshot.collections;
}

const NAMES = ["Reading", "Work", "Recipes", "Travel", "Music", "Garden", "Tools"];

describe("the sidebar", () => {
  it("keeps the edit buttons at the rows' right edge clear of its scrollbar", async () => {
    await withApp({}, async (app) => {
      await collections(app.bridge, NAMES);
      for (const name of ["Alpha", "Beta"]) await app.bridge.call("save_saved_query", { draft: { name, query: name } });
      const { page } = app;
      await app.openLibrary();
      // The system's overlay scrollbar lies over the right part of a scroll
      // area and takes the clicks there; the list must keep a gutter of its
      // own for a scrollbar, and its rows must end before it.
      const area = await page.locator(".nav-scroll").evaluate((element) => ({
        right: element.getBoundingClientRect().left + element.clientLeft + element.clientWidth,
        gutter: element.offsetWidth - element.clientWidth,
        scrolls: element.scrollHeight > element.clientHeight,
      }));
      assert.equal(area.scrolls, true, "the sidebar is long enough to scroll");
      assert.ok(area.gutter >= 8, `the sidebar's scrollbar has ${area.gutter} px of its own`);
      for (const selector of ['[data-action="edit-saved-query"]', '[data-action="edit-collection"]']) {
        const button = await box(page, selector);
        assert.ok(button.right <= area.right, `${selector} reaches under the scrollbar (${button.right} > ${area.right})`);
      }
      const edit = await box(page, '[data-action="edit-collection"]');
      await page.mouse.click(edit.x + edit.width / 2, edit.y + edit.height / 2);
      assert.equal(await page.locator(".modal h2").innerText(), "Edit collection");
    });
  });
});

describe("dialogs", () => {
  it("shows every destination of a move inside the dialog, where a click chooses it", async () => {
    await withApp({}, async (app) => {
      await collections(app.bridge, NAMES);
      await seed(app.bridge, [draft({ title: "Alpha page" }), draft({ title: "Alpha notes" })]);
      const { page } = app;
      await app.openLibrary();
      await page.fill("#global-search", "alpha");
      await page.click(".search-move-chip");
      await page.click(".move-search-trigger");
      await settled(page);
      const list = await box(page, "#move-search-options");
      const panel = await box(page, ".modal");
      assert.ok(list.bottom <= panel.bottom, `the list ends at ${list.bottom}, below the dialog's ${panel.bottom}`);
      // Every entry the list shows can be chosen where it is drawn.
      const shown = await page.locator("[data-select-move-collection]").evaluateAll((options, bottom) =>
        options
          .map((option) => ({ name: option.textContent, ...option.getBoundingClientRect().toJSON() }))
          .filter((option) => option.top + option.height / 2 < bottom),
        list.bottom,
      );
      assert.ok(shown.length >= 6, `${shown.length} entries shown`);
      for (const option of shown) {
        const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest("[data-select-move-collection]")?.textContent ?? null, [
          option.x + option.width / 2,
          option.y + option.height / 2,
        ]);
        assert.equal(hit, option.name, `a click on ${option.name} lands elsewhere`);
      }
      const last = shown.at(-1);
      await page.mouse.click(last.x + last.width / 2, last.y + last.height / 2);
      assert.equal(await page.locator(".move-search-trigger .collection-choice").innerText(), last.name);
      assert.equal(await page.locator("#move-search-submit").isDisabled(), false);
    });
  });

  it("puts the collection dialog's Delete at the dialog's left edge, apart from Cancel and Save", async () => {
    await withApp({}, async (app) => {
      await collections(app.bridge, ["Reading"]);
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="edit-collection"]');
      await settled(page);
      const heading = await box(page, ".modal-head h2");
      const remove = await box(page, '.modal-actions [data-action="delete-collection"]');
      const cancel = await box(page, '.modal-actions [data-action="close-modal"]');
      const save = await box(page, '.modal-actions [type="submit"]');
      const panel = await box(page, ".modal");
      assert.equal(Math.round(remove.left), Math.round(heading.left), "Delete lines up with the dialog's title");
      assert.equal(Math.round(panel.right - save.right), Math.round(heading.left - panel.left), "Save lines up with the dialog's right edge");
      assert.ok(cancel.left - remove.right >= 3 * (save.left - cancel.right), "Delete stands beside Cancel");
    });
  });
});

describe("the list", () => {
  it("draws the saved-copy pill of the list view as wide as its text", async () => {
    const server = await pageServer({ "/kept": "<!doctype html><html><head><title>Kept</title></head><body>Kept</body></html>" });
    try {
      await withApp({}, async (app) => {
        await seed(app.bridge, [{ url: `${server.origin}/kept`, title: "Kept page", tags: [], archiveMode: "html" }]);
        const saved = await app.bridge.call("process_pending_archives");
        assert.equal(saved.bookmarks[0].archive.htmlAvailable, true);
        const { page } = app;
        await app.openLibrary();
        await page.click('[data-view="list"]');
        const pill = page.locator(".bookmark-list .archive-status");
        assert.equal(await pill.innerText(), "Raw HTML saved");
        const width = (await pill.boundingBox()).width;
        const column = (await page.locator(".bookmark-list .card-title").boundingBox()).width;
        assert.ok(width < column / 3, `the pill is ${width} px wide in a ${column} px column`);
      });
    } finally {
      await server.close();
    }
  });

  it("outlines a filter chip with keyboard focus in coral", async () => {
    await withApp({}, async (app) => {
      const { page } = app;
      await app.openLibrary();
      await page.focus('[data-action="toggle-domain-filter"]');
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.filter), "saved-copy");
      const outline = await page.locator('[data-filter="saved-copy"]').evaluate((chip) => {
        const style = getComputedStyle(chip);
        return [style.outlineStyle, style.outlineWidth, style.outlineColor];
      });
      assert.deepEqual(outline, ["solid", "2px", "rgb(228, 111, 75)"]);
    });
  });
});

describe("the settings dialog", () => {
  // A library folder whose path has nowhere to break.
  const parent = tempFolder();
  const folder = join(parent, "com.orvik.bookmarks.library.folder.with.a.long.name.and.no.place.to.break");
  mkdirSync(folder);
  after(() => rmSync(parent, { recursive: true, force: true }));

  async function openTab(page, tab) {
    await page.click(`.settings-tab[data-tab="${tab}"]`);
    await settled(page);
  }

  it("fits every tab: buttons on one line, nothing past the dialog's edge, the foot at the bottom", async () => {
    await withApp({ folder }, async (app) => {
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="settings"]');
      for (const tab of ["security", "api", "storage", "transfer"]) {
        await openTab(page, tab);
        const body = await page.locator(".settings-body").evaluate((element) => ({
          overflow: element.scrollWidth - element.clientWidth,
          right: element.getBoundingClientRect().left + element.clientWidth,
        }));
        assert.equal(body.overflow, 0, `the ${tab} tab scrolls sideways`);
        const buttons = page.locator(".settings-panel .btn");
        for (let i = 0; i < (await buttons.count()); i++) {
          const button = buttons.nth(i);
          const name = await button.innerText();
          assert.equal(await lines(button), 1, `"${name}" wraps in the ${tab} tab`);
          assert.ok((await button.boundingBox()).x + (await button.boundingBox()).width <= body.right, `"${name}" is cut off`);
        }
      }

      assert.match(await page.locator(".settings-panel > .modal-actions .field-hint").innerText(), /bookmarks available to export/);
      const foot = await box(page, ".settings-panel > .modal-actions");
      const settings = await page.locator(".settings-body").evaluate((element) => ({
        bottom: element.getBoundingClientRect().bottom,
        padding: parseFloat(getComputedStyle(element).paddingBottom),
      }));
      assert.ok(settings.bottom - foot.bottom <= settings.padding + 1, `${settings.bottom - foot.bottom} px of dialog under the foot`);
      // No rule runs through a line of text.
      const crossed = await page.locator(".settings-panel").evaluate((panel) => {
        const rules = [...panel.querySelectorAll(".export-row, :scope > .modal-actions")].map((element) => element.getBoundingClientRect().top);
        const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
        const hits = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.textContent.trim() === "") continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) {
            for (const rule of rules) if (rect.top < rule && rule < rect.bottom) hits.push(node.textContent.trim());
          }
        }
        return hits;
      });
      assert.deepEqual(crossed, []);
    });
  });

  it("draws the storage folder as a value only Choose… changes", async () => {
    await withApp({}, async (app) => {
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="settings"]');
      await openTab(page, "storage");
      const look = (selector) =>
        page.locator(selector).evaluate((field) => {
          const style = getComputedStyle(field);
          return { background: style.backgroundColor, cursor: style.cursor, readOnly: field.readOnly };
        });
      const folderField = await look("#storage-directory");
      const nameField = await look("#storage-file-name");
      assert.deepEqual(nameField, { background: "rgb(255, 255, 255)", cursor: "text", readOnly: false });
      assert.equal(folderField.readOnly, true);
      assert.notEqual(folderField.background, nameField.background);
      assert.equal(folderField.cursor, "default");
    });
  });
});

describe("keyboard focus", () => {
  it("stays inside an open dialog and goes back where it was when the dialog closes", async () => {
    await withApp({}, async (app) => {
      await collections(app.bridge, ["Reading"]);
      const { page } = app;
      await app.openLibrary();
      const inDialog = () => page.evaluate(() => document.querySelector("[data-modal-panel]")?.contains(document.activeElement) === true);
      await page.focus('[data-action="settings"]');
      await page.keyboard.press("Enter");
      await page.locator(".settings-modal").waitFor();
      for (const key of ["Tab", "Shift+Tab"]) {
        const seen = new Set();
        for (let i = 0; i < 24; i++) {
          await page.keyboard.press(key);
          assert.equal(await inDialog(), true, `${key} number ${i + 1} left the dialog`);
          seen.add(await page.evaluate(() => document.activeElement.outerHTML));
        }
        assert.ok(seen.size > 4, `${key} went round ${seen.size} controls`);
      }
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), "settings");

      // Opened from the sidebar, saved: the sidebar is drawn anew, and its
      // new edit button takes the focus back.
      await page.focus('[data-action="edit-collection"]');
      await page.keyboard.press("Enter");
      await page.locator("#collection-name").waitFor();
      await page.waitForFunction(() => document.activeElement?.id === "collection-name");
      await page.fill("#collection-name", "Reading list");
      await page.keyboard.press("Enter");
      await page.locator(".backdrop").waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), "edit-collection");
    });
  });

  it("keeps scrolling the list with the keys while the cards it shows change", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, Array.from({ length: 45 }, (_, i) => draft({ title: `Item ${i}` })));
      const { page } = app;
      await app.openLibrary();
      const scrolled = () => page.evaluate(() => document.querySelector(".content").scrollTop);
      const focusInList = () => page.evaluate(() => document.querySelector(".content").contains(document.activeElement));
      const pageDown = async () => {
        const before = await scrolled();
        await page.keyboard.press("PageDown");
        await page.waitForFunction((top) => document.querySelector(".content").scrollTop > top, before);
        // The list draws its new rows in the next frames.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      };

      // A click on the list's empty space, then the keys.
      const head = await box(page, ".page-subtitle");
      await page.mouse.click(head.right + 40, head.y + head.height / 2);
      assert.equal(await focusInList(), true, "the click left the keys nowhere to go");
      for (let i = 0; i < 5; i++) {
        await pageDown();
        assert.equal(await focusInList(), true, `the focus left the list after PageDown ${i + 1}`);
      }

      // From a card that the keys scroll out of the drawn rows.
      await page.evaluate(() => (document.querySelector(".content").scrollTop = 0));
      await page.focus(".bookmark-card");
      for (let i = 0; i < 5; i++) {
        await pageDown();
        assert.equal(await focusInList(), true, `the focus left the list after PageDown ${i + 1} from a card`);
      }
    });
  });
});
