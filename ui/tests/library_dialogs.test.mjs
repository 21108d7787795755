// The library's dialogs in a real browser with the command layer behind
// them: moving and exporting search results, collections, saved queries and
// tag renames, and the saved-copy viewer, whose page runs no script.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { API_CHANGE_WAIT, App, closeBrowser, draft, nextToast, seed } from "./harness.mjs";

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

// The search applied once the box's delay has passed: the chips count its results.
async function search(page, text, results) {
  await page.fill("#global-search", text);
  const word = results === 1 ? "result" : "results";
  await page.locator(".search-move-chip", { hasText: `Move ${results} ${word}` }).waitFor();
}

async function chooseMoveTarget(page, name) {
  await page.click(".move-search-trigger");
  await page.locator("#move-search-options [data-select-move-collection]", { hasText: name }).click();
}

describe("search results", () => {
  it("moves every result into one collection, says when nothing changes, and refuses a vanished collection without a call", async () => {
    await withApp({}, async (app) => {
      await app.bridge.call("save_collection", { draft: { name: "Reading", color: "#e46f4b" } });
      await app.bridge.call("save_collection", { draft: { name: "Later", color: "#c38b37" } });
      await seed(app.bridge, [draft({ title: "Garden one" }), draft({ title: "Garden two" }), draft({ title: "Kitchen" })]);
      const { page } = app;
      await app.openLibrary();
      await search(page, "garden", 2);
      await page.click(".search-move-chip");
      assert.equal(await page.locator(".modal-head p").innerText(), "Choose one collection for all 2 matching bookmarks.");
      assert.equal(await page.locator("#move-search-submit").isDisabled(), true);
      assert.equal(await page.locator("#move-search-submit").innerText(), "Move 2 bookmarks");
      // Submitting with no choice does nothing.
      await page.locator("#move-search-form").evaluate((form) => form.requestSubmit());
      assert.equal(app.callsOf("move_bookmarks_to_collection").length, 0);

      await chooseMoveTarget(page, "Reading");
      assert.equal(await page.locator(".move-search-trigger .collection-choice").innerText(), "Reading");
      await page.click("#move-search-submit");
      assert.equal(await nextToast(page, "Search results moved"), "2 bookmarks moved to Reading.");
      const moved = app.callsOf("move_bookmarks_to_collection")[0].args;
      assert.equal(moved.bookmarkIds.length, 2);

      await page.click(".search-move-chip");
      await chooseMoveTarget(page, "Reading");
      await page.click("#move-search-submit");
      assert.equal(await nextToast(page, "No changes needed"), "All results are already in Reading.");

      // "Later" goes away through the local API while the dialog is open.
      await search(page, "kitchen", 1);
      await page.click(".search-move-chip");
      assert.equal(await page.locator(".modal-head p").innerText(), "Choose one collection for all 1 matching bookmark.");
      assert.equal(await page.locator("#move-search-submit").innerText(), "Move 1 bookmark");
      const later = (await app.bridge.call("get_snapshot")).collections.find((c) => c.name === "Later");
      await app.bridge.call("delete_collection", { id: later.id });
      await app.emit("orvik://api-library-changed");
      await page.waitForTimeout(API_CHANGE_WAIT);
      await chooseMoveTarget(page, "Later");
      await page.click("#move-search-submit");
      assert.equal(await nextToast(page, "Could not move search results"), "That collection no longer exists.");
      assert.equal(app.callsOf("move_bookmarks_to_collection").length, 2);
      assert.equal(await page.locator(".backdrop").count(), 1, "the dialog stays");
    });
  });

  it("exports exactly the results shown to the chosen file", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Garden one" }), draft({ title: "Garden two" }), draft({ title: "Kitchen" })]);
      const { page } = app;
      await app.openLibrary();
      await search(page, "garden", 2);
      const path = join(app.folder, "results.csv");
      app.dialogAnswers.push(path);
      await page.click('[data-action="export-search"]');
      assert.equal(await nextToast(page, "Search results exported"), "2 bookmarks saved to CSV.");
      const asked = app.operations.find((o) => o.op === "dialog.save").args;
      assert.equal(asked.title, "Export Orvik search results");
      assert.match(asked.defaultPath, /^orvik-search-results-\d{4}-\d{2}-\d{2}\.csv$/);
      assert.deepEqual(asked.filters, [{ name: "CSV files", extensions: ["csv"] }]);
      const written = readFileSync(path, "utf8");
      assert.match(written, /Garden one/);
      assert.match(written, /Garden two/);
      assert.doesNotMatch(written, /Kitchen/);

      await search(page, "kitchen", 1);
      app.dialogAnswers.push(join(app.folder, "one.csv"));
      await page.click('[data-action="export-search"]');
      assert.equal(await nextToast(page, "Search results exported"), "1 bookmark saved to CSV.");

      // A cancelled save dialog writes nothing and says nothing.
      const exportsBefore = app.callsOf("export_csv_selection").length;
      await page.click('[data-action="export-search"]');
      await page.waitForTimeout(200);
      assert.equal(app.callsOf("export_csv_selection").length, exportsBefore);
    });
  });
});

describe("collections, saved queries and tags", () => {
  it("keeps a colour that is none of the six, and deletes only after OK", async () => {
    await withApp({}, async (app) => {
      await app.bridge.call("save_collection", { draft: { name: "Imported", color: "#123456" } });
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="new-collection"]');
      assert.equal(await page.locator(".color-swatch.active").getAttribute("data-color"), "#e46f4b");
      await page.fill("#collection-name", "Reading");
      await page.click('.color-swatch[data-color="#788b6b"]');
      await page.click('#collection-form button[type="submit"]');
      assert.equal(await nextToast(page, "Collection saved"), "Reading");
      assert.deepEqual(app.callsOf("save_collection").at(-1).args.draft, { name: "Reading", color: "#788b6b" });

      const row = (name) => page.locator(".nav-item-row", { has: page.locator(`.collection-nav-name:text-is("${name}")`) });
      await row("Imported").locator('[data-action="edit-collection"]').click();
      assert.equal(await page.locator(".modal h2").innerText(), "Edit collection");
      assert.equal(await page.locator(".color-swatch.active").count(), 0);
      await page.fill("#collection-name", "Imported again");
      await page.click('#collection-form button[type="submit"]');
      await nextToast(page, "Collection saved");
      const stored = (await app.bridge.call("get_snapshot")).collections.find((c) => c.name === "Imported again");
      assert.equal(stored.color, "#123456");

      await row("Imported again").locator(".collection-nav-item").click();
      await row("Imported again").locator('[data-action="edit-collection"]').click();
      app.dialogAnswers.push(false);
      await page.click('[data-action="delete-collection"]');
      const asked = app.operations.filter((o) => o.op === "dialog.message").at(-1).args;
      assert.deepEqual(asked, { message: "Delete “Imported again”? Its bookmarks will remain in your library.", title: "Delete collection", kind: "warning", buttons: "OkCancel" });
      assert.equal(app.callsOf("delete_collection").length, 0);
      app.dialogAnswers.push(true);
      await page.click('[data-action="delete-collection"]');
      assert.equal(await nextToast(page, "Collection deleted"), "Imported again");
      assert.equal(await page.locator(".page-head h1").innerText(), "All bookmarks", "the deleted collection's scope is left");
    });
  });

  it("saves the applied search as a query, showing a refusal in the dialog", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Rust tutorial", tags: ["rust"] })]);
      const { page } = app;
      await app.openLibrary();
      await page.click('.nav-item-add[data-action="new-saved-query"]');
      assert.equal(await page.inputValue("#saved-query-text"), "", "no search applied: the query starts empty");
      await page.click('[data-action="close-modal"] >> nth=-1');

      await search(page, "(rust", 1);
      await page.click('.search-result-actions [data-action="new-saved-query"]');
      assert.equal(await page.inputValue("#saved-query-text"), "(rust");
      await page.fill("#saved-query-name", "Rust");
      await page.click('#saved-query-form button[type="submit"]');
      await page.locator("#saved-query-status.error").waitFor();
      assert.equal(await page.locator("#saved-query-status").innerText(), "The saved query has mismatched parentheses");
      assert.equal(await page.locator('#saved-query-form button[type="submit"]').innerText(), "Save query");
      assert.equal(await page.locator(".toast").count(), 0);

      await page.fill("#saved-query-text", "#rust");
      await page.click('#saved-query-form button[type="submit"]');
      assert.equal(await nextToast(page, "Query saved"), "Rust");
      assert.equal(await page.locator(".page-head h1").innerText(), "Rust");
      assert.equal(await page.inputValue("#global-search"), "#rust");
    });
  });

  it("renames a tag picked from a filtered list, and the tag scope follows", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "A", tags: ["garden", "beta"] }), draft({ title: "B", tags: ["alpha", "garden"] })]);
      const { page } = app;
      await app.openLibrary();
      await page.locator('.tag-pill[data-tag="alpha"]').first().click();
      await page.click('[data-action="rename-tag"]');
      await page.waitForFunction(() => document.activeElement?.classList.contains("tag-rename-trigger"));
      // "garden" is used most; "alpha" and "beta" tie and come by name.
      assert.equal(await page.inputValue("#tag-rename-existing"), "garden");
      assert.deepEqual(await page.locator("#tag-rename-list [data-select-rename-tag]").evaluateAll((l) => l.map((o) => o.dataset.selectRenameTag)), ["garden", "alpha", "beta"]);

      await page.click(".tag-rename-trigger");
      await page.waitForFunction(() => document.activeElement?.id === "tag-rename-search");
      await page.keyboard.type("##AL");
      const shown = () => page.locator("#tag-rename-list [data-select-rename-tag]").evaluateAll((l) => l.filter((o) => !o.hidden).map((o) => o.dataset.selectRenameTag));
      assert.deepEqual(await shown(), ["alpha"]);
      await page.keyboard.type("zz");
      assert.equal(await page.locator("#tag-rename-empty").isVisible(), true);
      await page.fill("#tag-rename-search", "al");
      await page.keyboard.press("Enter");
      assert.equal(await page.inputValue("#tag-rename-existing"), "alpha");
      await page.waitForFunction(() => document.activeElement?.id === "tag-rename-name");

      await page.keyboard.type("#Orchard");
      await page.click("#rename-tag-button");
      assert.equal(await nextToast(page, "Tag renamed"), "#alpha is now #orchard");
      assert.equal(await page.locator(".page-head h1").innerText(), "#orchard");
    });
  });
});

describe("the saved-copy viewer", () => {
  // The bookmark's copy is on disk as far as the page can tell.
  const withCopy = async (_args, app) => {
    const snapshot = await app.bridge.call("get_snapshot");
    for (const b of snapshot.bookmarks) b.archive = { mode: "html", folder: "copy", updatedAt: null, htmlAvailable: true, textAvailable: true };
    return snapshot;
  };
  const SAVED = [
    "<html><head><title>Saved</title></head><body>",
    '<p id="marker">Script did not run</p><img src="pic.png" alt="">',
    '<script>document.getElementById("marker").textContent = "ran";',
    'try { parent.webkit.messageHandlers.orvik.postMessage({ cmd: "delete_bookmark", args: { id: "x" } }); } catch (e) {}',
    'try { parent.document.title = "reached"; } catch (e) {}</script>',
    "</body></html>",
  ].join("");

  it("shows the stored page without running its script, resolving its addresses against the page it came from", async () => {
    const commands = {
      get_snapshot: withCopy,
      get_archive_html: () => ({ html: SAVED, baseUrl: "http://orvik.test/saved/" }),
      export_archive_html: () => null,
    };
    await withApp({ commands }, async (app) => {
      await seed(app.bridge, [draft({ title: 'Notes: a/b?' })]);
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="menu"]');
      await page.click('.context-menu [data-action="open-archive"]');
      const frame = page.locator("#archive-viewer-frame");
      await frame.waitFor();
      assert.equal(await frame.getAttribute("sandbox"), "");
      assert.equal(await page.locator("#archive-viewer-title").innerText(), "Notes: a/b?");
      const inner = page.frameLocator("#archive-viewer-frame");
      await inner.locator("#marker").waitFor();
      assert.equal(await inner.locator("#marker").innerText(), "Script did not run");
      await page.waitForTimeout(200);
      assert.equal(app.callsOf("delete_bookmark").length, 0);
      assert.notEqual(await page.title(), "reached");
      assert.equal(await inner.locator("img").evaluate((img) => img.src), "http://orvik.test/saved/pic.png", "relative addresses resolve against the page's own");
      // The browser says why the saved page's script stayed still; the image
      // address is not served here. Both are expected.
      assert.ok(app.errors.some((e) => e.startsWith("Blocked script execution in 'about:srcdoc'")));
      app.errors = app.errors.filter((e) => !e.startsWith("Blocked script execution in 'about:srcdoc'") && !e.startsWith("Failed to load resource"));

      const path = join(app.folder, "saved.html");
      app.dialogAnswers.push(path);
      await page.click('[data-action="export-archive"]');
      assert.equal(await nextToast(page, "Saved copy exported"), "Notes: a/b? · HTML file ready.");
      const asked = app.operations.find((o) => o.op === "dialog.save").args;
      assert.deepEqual(asked, { title: "Export saved HTML copy", defaultPath: "Notes- a-b-.html", filters: [{ name: "HTML files", extensions: ["html", "htm"] }] });
      assert.equal(app.callsOf("export_archive_html")[0].args.path, path);
    });
  });

  it("opens nothing when the copy cannot be read", async () => {
    const commands = {
      get_snapshot: withCopy,
      get_archive_html: () => {
        throw new Error("Saved HTML copy is not available");
      },
    };
    await withApp({ commands }, async (app) => {
      await seed(app.bridge, [draft({ title: "Gone" })]);
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="menu"]');
      await page.click('.context-menu [data-action="open-archive"]');
      assert.equal(await nextToast(page, "Could not render saved copy"), "Saved HTML copy is not available");
      assert.equal(await page.locator(".backdrop").count(), 0);
    });
  });
});
