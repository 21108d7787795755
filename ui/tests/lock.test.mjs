// Locking by hand and after idle time, unlocking, and answers that arrive
// after a lock: none of them may show the library again.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { App, closeBrowser, draft, seed } from "./harness.mjs";
import { withPassword } from "./password.mjs";

after(closeBrowser);

const PASSWORD = "correct horse battery";

async function withLockedApp(options, lockOptions, body) {
  const app = new App(options);
  await app.start();
  try {
    await seed(app.bridge, [draft({ title: "Private one" }), draft({ title: "Private two" })]);
    await withPassword(app, PASSWORD, lockOptions);
    await body(app);
    assert.deepEqual(app.errors, [], "the page reported errors");
  } finally {
    await app.close();
  }
}

async function unlock(page, password) {
  await page.fill("#unlock-password", password);
  await page.click(".lock-submit");
}

describe("the app lock", () => {
  it("starts locked without asking for the library, refuses a wrong password and unlocks", async () => {
    await withLockedApp({}, { startLocked: true }, async (app) => {
      const { page } = app;
      await app.goto();
      await page.locator(".lock-screen").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), "unlock-password");
      assert.equal(app.callsOf("get_snapshot").length, 0);
      assert.equal(await page.locator(".card-title").count(), 0);

      await unlock(page, "wrong password");
      await page.locator(".lock-screen .fetch-status.error").waitFor();
      assert.equal(await page.locator(".lock-screen .fetch-status.error").innerText(), "That password is not correct");
      assert.equal(await page.inputValue("#unlock-password"), "");
      await page.waitForFunction(() => document.activeElement?.id === "unlock-password");

      await unlock(page, PASSWORD);
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.locator(".bookmark-card").count(), 2);
      assert.equal(app.callsOf("get_snapshot").length, 0, "the unlock answer is the library");
    });
  });

  it("locks by hand: the library, the dialog and the search leave the page", async () => {
    await withLockedApp({}, {}, async (app) => {
      const { page } = app;
      await app.openLibrary();
      assert.equal(await page.locator(".home-lock-button").getAttribute("title"), "Lock Orvik");
      await page.fill("#global-search", "private");
      await page.click(".home-lock-button");
      await page.locator(".lock-screen").waitFor();
      assert.equal(await page.locator("#app").innerText().then((t) => t.includes("Private")), false);
      await unlock(page, PASSWORD);
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.inputValue("#global-search"), "");
      assert.equal(await page.locator(".bookmark-card").count(), 2);
    });
  });

  it("locks after the idle time, and pointer movement alone keeps nothing open", async () => {
    await withLockedApp({ clock: true }, { timeoutMinutes: 1 }, async (app) => {
      const { page } = app;
      await app.goto();
      await page.locator(".sidebar").waitFor();
      await page.clock.runFor(40_000);
      await page.mouse.click(600, 300);
      await page.clock.runFor(40_000);
      assert.equal(await page.locator(".lock-screen").count(), 0, "a click restarts the idle period");
      for (let i = 0; i < 5; i++) await page.mouse.move(100 + i * 50, 200);
      await page.clock.runFor(25_000);
      await page.locator(".lock-screen").waitFor();
    });
  });

  it("drops an answer to a call begun before a lock, even when it arrives after the unlock", async () => {
    await withLockedApp({ clock: true }, {}, async (app) => {
      const { page } = app;
      await app.goto();
      await page.locator(".sidebar").waitFor();
      // A change event's reload is held back at the bridge: its answer holds
      // the two bookmarks of before.
      const held = app.hold("get_snapshot");
      await app.emit("orvik://api-library-changed");
      await page.clock.runFor(1600);
      const { release } = await held;
      await app.bridge.call("save_bookmark", { draft: draft({ title: "Added meanwhile" }) });

      await page.click(".home-lock-button");
      await page.locator(".lock-screen").waitFor();
      await unlock(page, PASSWORD);
      await page.locator(".sidebar").waitFor();
      assert.equal(await page.locator(".bookmark-card").count(), 3);

      release();
      await page.clock.runFor(100);
      await page.waitForTimeout(200);
      assert.equal(await page.locator(".bookmark-card").count(), 3);
      assert.equal(await page.locator(".card-title", { hasText: "Added meanwhile" }).count(), 1);
    });
  });

  it("makes no call for a change event while locked", async () => {
    await withLockedApp({ clock: true }, { startLocked: true }, async (app) => {
      const { page } = app;
      await app.goto();
      await page.locator(".lock-screen").waitFor();
      await app.emit("orvik://api-library-changed");
      await page.clock.runFor(2000);
      assert.equal(app.callsOf("get_snapshot").length, 0);
    });
  });
});
