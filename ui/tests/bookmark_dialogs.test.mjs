// The bookmark dialogs in a real browser with the command layer behind them:
// adding with only an address and the details filled in afterwards, the tag
// editor's keys, the details dialog, and the share dialog's QR code.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { App, closeBrowser, draft, nextToast, pageServer, seed } from "./harness.mjs";
import { withPassword } from "./password.mjs";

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

const GARDEN = `<!doctype html><html><head><title>Garden planner</title><meta name="description" content="Beds and seeds"></head><body>Plans</body></html>`;

describe("adding a bookmark", () => {
  it("saves only the address, then fills in the page's details in the background", async () => {
    const server = await pageServer({ "/garden": GARDEN });
    try {
      await withApp({}, async (app) => {
        const { page } = app;
        await app.openLibrary();
        await page.click('[data-action="new-bookmark"]');
        await page.waitForFunction(() => document.activeElement?.id === "bookmark-url");
        assert.equal(await page.locator("#modal-title").innerText(), "Add to your orvik");
        assert.equal(await page.locator("#fetch-status").innerText(), "We only contact the page when you ask us to fetch details.");
        await page.fill("#bookmark-url", `${server.origin}/garden`);
        await page.click("#save-bookmark-button");

        const text = await nextToast(page, "Added to Orvik");
        assert.match(text, /^127\.0\.0\.1/, "the toast names the title the native side chose");
        assert.equal(await page.locator(".backdrop").count(), 0);
        await page.locator(".card-title", { hasText: "Garden planner" }).waitFor();

        const saves = app.callsOf("save_bookmark").map((call) => call.args.draft);
        assert.equal(saves.length, 2);
        assert.deepEqual(saves[0], { url: `${server.origin}/garden`, tags: [], favorite: false, archived: false, archiveMode: "none" });
        assert.equal(saves[1].url, `${server.origin}/garden`);
        assert.equal(saves[1].title, "Garden planner");
        assert.equal(saves[1].description, "Beds and seeds");
        assert.ok(saves[1].id, "the fill saves the new bookmark, not another");
        assert.deepEqual(app.callsOf("fetch_metadata").map((call) => call.args), [{ rawUrl: `${server.origin}/garden` }]);
      });
    } finally {
      await server.close();
    }
  });

  it("gives the fill up when the bookmark changed while the page was read", async () => {
    let answerFetch;
    const fetched = new Promise((resolve) => (answerFetch = resolve));
    const commands = { fetch_metadata: () => fetched };
    await withApp({ commands }, async (app) => {
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="new-bookmark"]');
      await page.fill("#bookmark-url", "http://127.0.0.1:9/slow");
      await page.click("#save-bookmark-button");
      await nextToast(page, "Added to Orvik");
      // Favourited before the details arrive.
      await page.click(".card-favorite");
      await page.locator(".card-favorite.active").waitFor();
      answerFetch({ url: "http://127.0.0.1:9/slow", title: "Too late", description: null, imageUrl: null, faviconUrl: null, siteName: null, author: null, publishedAt: null, domain: "127.0.0.1" });
      await page.waitForTimeout(300);
      assert.equal(app.callsOf("save_bookmark").length, 1);
      assert.notEqual(await page.locator(".card-title").innerText(), "Too late");
    });
  });

  it("fetches details into the form on request, and shows a refused fetch and a refused save in place", async () => {
    const server = await pageServer({ "/garden": GARDEN });
    try {
      await withApp({}, async (app) => {
        const { page } = app;
        await app.openLibrary();
        await page.click('[data-action="new-bookmark"]');
        // Blanks only: the field is focused and nothing is asked.
        await page.fill("#bookmark-url", "   ");
        await page.click('[data-action="fetch-metadata"]');
        assert.equal(app.callsOf("fetch_metadata").length, 0);

        await page.fill("#bookmark-url", `${server.origin}/garden`);
        await page.fill("#bookmark-title", "Typed title");
        await page.fill("#bookmark-notes", "Kept notes");
        await page.click('[data-action="fetch-metadata"]');
        await page.locator("#fetch-status.success").waitFor();
        assert.equal(await page.locator("#fetch-status").innerText(), "Details found — adjust anything before saving.");
        assert.equal(await page.inputValue("#bookmark-title"), "Garden planner");
        assert.equal(await page.inputValue("#bookmark-description"), "Beds and seeds");
        assert.equal(await page.inputValue("#bookmark-notes"), "Kept notes");
        assert.equal(await page.locator(".metadata-preview strong").innerText(), "Garden planner");

        await page.fill("#bookmark-url", `${server.origin}/missing`);
        await page.click('[data-action="fetch-metadata"]');
        await page.locator("#fetch-status.error").waitFor();
        assert.equal(await page.inputValue("#bookmark-title"), "Garden planner", "a failed fetch changes no field");
        assert.equal(await page.locator('[data-action="fetch-metadata"]').isDisabled(), false);

        // The same address twice: the native refusal, in the status line and a toast.
        await page.fill("#bookmark-url", `${server.origin}/garden`);
        await page.click("#save-bookmark-button");
        await nextToast(page, "Added to Orvik");
        await page.click('[data-action="new-bookmark"]');
        await page.fill("#bookmark-url", `${server.origin}/garden`);
        await page.fill("#bookmark-title", "Second");
        await page.click("#save-bookmark-button");
        const refusal = await nextToast(page, "Could not save bookmark");
        assert.equal(refusal, "That URL is already on your Orvik");
        assert.equal(await page.locator("#fetch-status.error").innerText(), refusal);
        assert.equal(await page.locator("#save-bookmark-button").isDisabled(), false);
        assert.equal(await page.inputValue("#bookmark-title"), "Second");
      });
    } finally {
      await server.close();
    }
  });
});

describe("saving with a saved copy, and saving across a lock", () => {
  // The queue run as the page sees it: the copy done, on disk or not.
  const queueRun = (onDisk) => async (_args, app) => {
    const snapshot = await app.bridge.call("get_snapshot");
    for (const b of snapshot.bookmarks) b.archive = { ...b.archive, htmlAvailable: onDisk, textAvailable: onDisk };
    return { ...snapshot, pendingArchives: [] };
  };

  for (const [onDisk, shown] of [
    [true, "says the copy is ready once the queue no longer holds it and the copy is on disk"],
    [false, "says nothing is ready when the queue ran but no copy is on disk"],
  ]) {
    it(shown, async () => {
      await withApp({ commands: { process_pending_archives: queueRun(onDisk) } }, async (app) => {
        const { page } = app;
        await app.openLibrary();
        await page.click('[data-action="new-bookmark"]');
        await page.fill("#bookmark-url", "http://127.0.0.1:9/kept");
        await page.fill("#bookmark-title", "Kept page");
        await page.locator(".archive-choice .offline-copy-toggle").click();
        await page.click("#save-bookmark-button");
        assert.equal(await nextToast(page, "Added to Orvik"), "Kept page · Raw HTML will be saved in the background");
        assert.equal(app.callsOf("save_bookmark")[0].args.draft.archiveMode, "html");
        if (onDisk) {
          assert.equal(await nextToast(page, "Saved copy ready"), "Kept page · Raw HTML");
        } else {
          await page.waitForTimeout(400);
          assert.equal(await page.locator(".toast strong", { hasText: "Saved copy ready" }).count(), 0);
        }
        assert.equal(app.callsOf("process_pending_archives").length, 1);
      });
    });
  }

  it("says so when a saved copy cannot be made, stops showing it as saving and offers it again", async () => {
    const server = await pageServer({});
    try {
      await withApp({}, async (app) => {
        await seed(app.bridge, [{ url: `${server.origin}/gone`, title: "Gone page", tags: [] }]);
        const { page } = app;
        await app.openLibrary();
        const menuEntries = async () => {
          await page.click('[data-action="menu"]');
          const entries = await page.locator(".context-menu button").allInnerTexts();
          await page.keyboard.press("Escape");
          return entries;
        };
        for (const attempt of [1, 2]) {
          await page.click('[data-action="menu"]');
          await page.click('.context-menu [data-action="save-offline-copy"]');
          assert.equal(await nextToast(page, "Saving offline copy"), "Gone page");
          assert.match(await nextToast(page, "Could not save copy in background"), /^Gone page · Raw HTML was not saved/);
          assert.equal(app.callsOf("process_pending_archives").length, attempt);
          assert.equal(await page.locator(".archive-status").count(), 0, "the card still says it is saving");
          assert.ok((await menuEntries()).includes("Save Offline Copy"), "the copy is not offered again");
        }
        assert.equal(await page.locator(".toast strong", { hasText: "Saved copy ready" }).count(), 0);
      });
    } finally {
      await server.close();
    }
  });

  it("drops a save's answer when the app locked meanwhile; the unlock shows the saved bookmark", async () => {
    await withApp({}, async (app) => {
      await withPassword(app, "correct horse battery");
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="new-bookmark"]');
      await page.fill("#bookmark-url", "http://127.0.0.1:9/during-lock");
      await page.fill("#bookmark-title", "Saved during a lock");
      const held = app.hold("save_bookmark");
      await page.click("#save-bookmark-button");
      const { release } = await held;
      // The save is written before the lock is asked for; only its answer waits.
      while (!(await app.bridge.call("get_snapshot")).bookmarks.some((b) => b.title === "Saved during a lock"));
      // The top bar's lock, while the dialog is open.
      await page.locator(".home-lock-button").evaluate((button) => button.click());
      await page.locator(".lock-screen").waitFor();
      release();
      await app.answered("save_bookmark");
      assert.equal(await page.locator(".toast").count(), 0, "no toast for a dropped answer");
      await page.fill("#unlock-password", "correct horse battery");
      await page.click(".lock-submit");
      await page.locator(".sidebar").waitFor();
      assert.deepEqual(await page.locator(".card-title").allInnerTexts(), ["Saved during a lock"]);
      assert.equal(await page.locator(".backdrop").count(), 0);
      assert.equal(app.callsOf("fetch_metadata").length, 0);
    });
  });

  it("drops a save's refusal when the lock came first: no error toast on the lock screen", async () => {
    // The lock reaches the library before the save does, which then answers
    // "Orvik is locked", after the page has locked.
    let refuseSave;
    const refusal = new Promise((resolve) => (refuseSave = resolve));
    const commands = {
      save_bookmark: async () => {
        await refusal;
        throw new Error("Orvik is locked");
      },
    };
    await withApp({ commands }, async (app) => {
      await withPassword(app, "correct horse battery");
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="new-bookmark"]');
      await page.fill("#bookmark-url", "http://127.0.0.1:9/lost-to-a-lock");
      await page.click("#save-bookmark-button");
      await page.locator(".home-lock-button").evaluate((button) => button.click());
      await page.locator(".lock-screen").waitFor();
      refuseSave();
      await app.answered("save_bookmark");
      assert.equal(await page.locator(".toast").count(), 0, "no toast for a refusal that came after the lock");
    });
  });
});

describe("the tag editor", () => {
  it("adds typed tags with Enter and comma, suggests the most used, and never closes the dialog on Escape", async () => {
    await withApp({}, async (app) => {
      const names = ["one", "two", "three", "four", "five", "six", "seven", "eight"];
      // "one" on eight bookmarks, "two" on seven, … "eight" on one.
      await seed(
        app.bridge,
        names.map((_, i) => draft({ title: `b${i}`, tags: names.slice(0, names.length - i) })),
      );
      const { page } = app;
      await app.openLibrary();
      await page.click('[data-action="new-bookmark"]');
      const input = page.locator("#tag-input");
      const chips = () => page.locator("#selected-tags .selected-tag").evaluateAll((list) => list.map((t) => t.dataset.selectedTag));

      await input.click();
      await input.pressSequentially("#Garden ");
      await input.press("Enter");
      assert.deepEqual(await chips(), ["garden"]);
      assert.equal(await input.inputValue(), "");
      // After adding, the seven most used, the first active, no new entry.
      const offered = await page.locator("#tag-suggestions button").evaluateAll((list) => list.map((b) => [b.dataset.addTag, b.className]));
      assert.deepEqual(offered.map(([tag]) => tag), names.slice(0, 7));
      assert.equal(offered[0][1], "active");

      await input.pressSequentially("garden,");
      assert.deepEqual(await chips(), ["garden"], "a tag is added once");
      await input.pressSequentially("##x");
      await input.press("Enter");
      assert.deepEqual(await chips(), ["garden", "#x"]);

      // A known tag in other letters offers no new entry; a new one does.
      await input.pressSequentially("TWO");
      assert.equal(await page.locator("#tag-suggestions button", { hasText: "Create" }).count(), 0);
      await input.fill("");
      await input.pressSequentially("Fre");
      assert.equal(await page.locator("#tag-suggestions button", { hasText: "Create" }).textContent(), "Create “Fre”↵");
      // Enter adds the typed text, not the highlighted suggestion.
      await input.press("Enter");
      assert.deepEqual(await chips(), ["garden", "#x", "fre"]);

      await page.click('#selected-tags [data-remove-tag="#x"]');
      assert.deepEqual(await chips(), ["garden", "fre"]);

      await input.pressSequentially("thr");
      assert.ok((await page.locator("#tag-suggestions button").count()) > 0);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#tag-suggestions button").count(), 0);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".backdrop").count(), 1, "Escape in the tag editor leaves the dialog open");

      // Suggestions open: a click on the backdrop only hides them.
      await input.fill("");
      await input.pressSequentially("o");
      await page.mouse.click(5, 300);
      assert.equal(await page.locator(".backdrop").count(), 1);
      assert.equal(await page.locator("#tag-suggestions button").count(), 0);

      // Text never added is not saved.
      await page.fill("#bookmark-url", "http://127.0.0.1:9/tagged");
      await input.pressSequentially("unsaved");
      await page.click("#save-bookmark-button");
      await nextToast(page, "Added to Orvik");
      assert.deepEqual(app.callsOf("save_bookmark")[0].args.draft.tags, ["garden", "fre"]);
    });
  });
});

describe("the details and share dialogs", () => {
  it("shows what is stored, and what is not", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Quiet page", tags: ["calm"], publishedAt: "last spring" })]);
      const { page } = app;
      await app.openLibrary();
      await page.click(".card-title");
      await page.locator(".bookmark-details-modal").waitFor();
      await page.waitForFunction(() => document.activeElement?.classList.contains("bookmark-details-edit"));
      const item = (label) => page.locator(".bookmark-detail-item", { has: page.locator(`dt:text-is("${label}")`) }).locator("dd");
      assert.equal(await item("Times opened").innerText(), "0");
      assert.equal(await item("Last opened").innerText(), "Not available");
      assert.equal(await item("Published").innerText(), "last spring");
      assert.equal(await item("Collection").innerText(), "No collection");
      assert.equal(await page.locator(".bookmark-details-modal .bookmark-detail-notes").innerText(), "No personal notes have been added.");
      assert.equal(await page.locator(".bookmark-detail-tag").innerText(), "#calm");
      assert.equal(await page.locator('dt:text-is("Cover image address")').count(), 0);
      await page.click(".bookmark-details-edit");
      assert.equal(await page.locator("#modal-title").innerText(), "Edit bookmark");
      assert.equal(await page.inputValue("#bookmark-title"), "Quiet page");
    });
  });

  it("draws the address as a 280-pixel QR code, and says so when it is too long for one", async () => {
    await withApp({}, async (app) => {
      const long = `http://127.0.0.1:9/${"a".repeat(3000)}`;
      await seed(app.bridge, [draft({ title: "Short one" }), draft({ title: "Long one", url: long })]);
      const { page } = app;
      await app.openLibrary();
      const share = async (title) => {
        const card = page.locator(".bookmark-card", { has: page.locator(".card-title", { hasText: title }) });
        await card.locator('[data-action="menu"]').click();
        await card.locator('.context-menu [data-action="share-bookmark"]').click();
      };

      await share("Short one");
      const image = page.locator(".share-qr img");
      await image.waitFor();
      assert.match(await image.getAttribute("src"), /^data:image\/png;base64,/);
      assert.equal(await image.evaluate((img) => img.naturalWidth), 280);
      assert.equal(await image.getAttribute("alt"), "QR code for Short one");
      await page.click('.share-modal [data-action="close-modal"]');

      await share("Long one");
      await page.locator(".share-qr-error").waitFor();
      assert.equal(await page.locator(".share-qr-error").innerText(), "QR code unavailable");
      const text = await nextToast(page, "Could not create QR code");
      assert.ok(text.length > 0);
      assert.equal(await page.locator('.share-modal [data-action="copy-bookmark-url"]').isEnabled(), true);
    });
  });
});
