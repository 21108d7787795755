// The settings dialog in a real browser with the command layer behind it:
// the app-lock form's checks, the API server form, the storage move with
// its replace question, and CSV import and export with the validation report.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { App, closeBrowser, draft, nextToast, seed } from "./harness.mjs";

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

async function openSettings(app, tab) {
  await app.openLibrary();
  await app.page.click('[data-action="settings"]');
  if (tab) await app.page.click(`.settings-tab[data-tab="${tab}"]`);
}

// Submits a form as the user's button would, through the browser's own checks.
async function submit(page, form) {
  await page.locator(`#${form} button[type="submit"]`).click();
}

describe("the app-lock tab", () => {
  it("sends nothing while the form or the page refuses, then sets, keeps and removes the password", async () => {
    await withApp({}, async (app) => {
      const { page } = app;
      await openSettings(app);
      assert.equal(await page.locator(".storage-heading strong").innerText(), "Protect Orvik with an app lock");
      const fill = async (next, confirm, timeout) => {
        await page.fill("#security-new-password", next);
        await page.fill("#security-confirm-password", confirm);
        await page.fill("#security-timeout", timeout);
      };
      const status = () => page.locator("#security-status").innerText();

      // The form's own constraints stop these before the page looks.
      for (const [next, confirm, timeout] of [
        ["longenough", "longenough", "0"],
        ["longenough", "longenough", "1441"],
        ["longenough", "longenough", "2.5"],
        ["seven77", "seven77", "15"],
      ]) {
        await fill(next, confirm, timeout);
        await submit(page, "security-form");
        assert.equal(await status(), "", `${next} / ${timeout} is stopped by the form`);
      }
      await fill("longenough", "different1", "15");
      await submit(page, "security-form");
      assert.equal(await status(), "The new passwords do not match.");
      assert.equal(app.callsOf("configure_security").length, 0);

      // Another tab and back: what was typed is gone.
      await page.click('.settings-tab[data-tab="api"]');
      await page.click('.settings-tab[data-tab="security"]');
      assert.equal(await page.inputValue("#security-new-password"), "");

      await fill("longenough", "longenough", "20");
      await submit(page, "security-form");
      assert.equal(await nextToast(page, "App lock enabled"), "Orvik will lock after inactivity.");
      assert.deepEqual(app.callsOf("configure_security")[0].args, { newPassword: "longenough", timeoutMinutes: 20, removePassword: false });
      assert.equal(await page.locator(".storage-heading strong").innerText(), "App lock is on");
      assert.equal(await page.locator("#save-security-button").innerText(), "Save app lock");

      // Saves whose answer is the status already shown (a new password with
      // the same timeout, then nothing changed): the form is drawn again.
      for (const [current, next, calls] of [
        ["longenough", "longenough2", 2],
        ["longenough2", "", 3],
      ]) {
        await page.fill("#security-current-password", current);
        await fill(next, next, "20");
        await submit(page, "security-form");
        assert.equal(await nextToast(page, "App lock enabled"), "Orvik will lock after inactivity.");
        assert.equal(app.callsOf("configure_security").length, calls);
        assert.equal(await page.locator("#save-security-button").isDisabled(), false);
        assert.equal(await page.locator("#save-security-button").innerText(), "Save app lock");
        assert.equal(await status(), "");
        for (const field of ["#security-current-password", "#security-new-password", "#security-confirm-password"]) {
          assert.equal(await page.inputValue(field), "", `${field} keeps what was typed`);
          assert.equal(await page.locator(field).isDisabled(), false);
        }
      }

      // A wrong current password: the native text, the form usable again.
      await page.fill("#security-current-password", "not the one");
      await page.fill("#security-timeout", "30");
      await submit(page, "security-form");
      await page.locator("#security-status.error").waitFor();
      assert.equal(await status(), "That password is not correct");
      assert.equal(await page.locator("#save-security-button").isDisabled(), false);
      assert.equal(await page.inputValue("#security-timeout"), "30");

      // Removing needs the current password first, and asks before it goes.
      await page.fill("#security-current-password", "");
      await page.click('[data-action="remove-password"]');
      assert.equal(await status(), "Enter your current Orvik password first.");
      assert.equal(app.operations.filter((o) => o.op === "dialog.message").length, 0);
      await page.fill("#security-current-password", "longenough2");
      app.dialogAnswers.push(true);
      await page.click('[data-action="remove-password"]');
      assert.equal(await nextToast(page, "App lock removed"), "Orvik will no longer ask for a password.");
      assert.deepEqual(app.callsOf("configure_security").at(-1).args, { currentPassword: "longenough2", timeoutMinutes: 20, removePassword: true });
      assert.equal(await page.locator(".storage-heading strong").innerText(), "Protect Orvik with an app lock");
    });
  });
});

describe("the API tab", () => {
  it("refuses a blank interface itself and shows a failed start in the tab, without a toast", async () => {
    const taken = createServer();
    await new Promise((resolve) => taken.listen(0, "127.0.0.1", resolve));
    const port = taken.address().port;
    try {
      await withApp({}, async (app) => {
        const { page } = app;
        await openSettings(app, "api");
        assert.equal(await page.locator(".api-enable-toggle small").innerText(), "Off by default");
        await page.fill("#api-server-interface", "   ");
        await submit(page, "api-server-form");
        assert.equal(await page.locator("#api-server-status").innerText(), "Enter an interface or host name.");
        await page.fill("#api-server-interface", "127.0.0.1");
        await page.fill("#api-server-port", "70000");
        await submit(page, "api-server-form");
        assert.equal(app.callsOf("configure_api_server").length, 0);

        await page.fill("#api-server-port", String(port));
        await page.locator(".api-enable-toggle").click();
        await submit(page, "api-server-form");
        await page.locator("#api-server-status.error").waitFor();
        assert.ok((await page.locator("#api-server-status").innerText()).length > 0);
        assert.equal(await page.locator(".toast").count(), 0);
        // Drawn again from the status read after the failure: the server is off.
        assert.equal(await page.locator("#api-server-enabled").isChecked(), false);
        await submit(page, "api-server-form");
        assert.equal(await nextToast(page, "API server disabled"), "Orvik is no longer accepting HTTP API requests.");
      });
    } finally {
      await new Promise((resolve) => taken.close(resolve));
    }
  });
});

describe("the storage tab", () => {
  it("asks before replacing a file, moves on OK, and shows a folder it cannot use", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Kept" })]);
      const target = join(app.folder, "elsewhere");
      mkdirSync(target);
      writeFileSync(join(target, "library.sqlite3"), "");
      const { page } = app;
      await openSettings(app, "storage");
      const before = (await app.bridge.call("get_snapshot")).dataPath;

      app.dialogAnswers.push(target);
      await page.click('[data-action="choose-storage-directory"]');
      assert.equal(await page.inputValue("#storage-directory"), target);
      const chooser = app.operations.find((o) => o.op === "dialog.open").args;
      assert.equal(chooser.title, "Choose Orvik storage folder");
      assert.equal(chooser.directory, true);
      await page.fill("#storage-file-name", "library");

      app.dialogAnswers.push(false);
      await submit(page, "storage-form");
      await page.waitForFunction(() => !document.querySelector("#save-storage-button").disabled);
      const asked = app.operations.filter((o) => o.op === "dialog.message").at(-1).args;
      assert.equal(asked.title, "Replace storage file?");
      assert.equal(asked.message, `${join(target, "library.sqlite3")} already exists. Replace it with the current Orvik library?`);
      assert.equal(await page.locator("#storage-status").innerText(), "");
      assert.equal(await page.locator("#save-storage-button").innerText(), "Save storage location");
      assert.equal((await app.bridge.call("get_snapshot")).dataPath, before);

      app.dialogAnswers.push(true);
      await submit(page, "storage-form");
      await page.locator("#storage-status.success").waitFor();
      const moved = join(target, "library.sqlite3");
      assert.equal(await page.locator("#storage-status").innerText(), `Orvik is now saving to ${moved}`);
      assert.equal(await nextToast(page, "Storage location updated"), moved);
      assert.deepEqual(app.callsOf("configure_storage").map((c) => c.args.overwrite), [false, false, true]);
      const after = await app.bridge.call("get_snapshot");
      assert.equal(after.dataPath, moved);
      assert.deepEqual(after.bookmarks.map((b) => b.title), ["Kept"]);

      // A folder below a plain file cannot be made.
      writeFileSync(join(app.folder, "plain"), "x");
      app.dialogAnswers.push(join(app.folder, "plain", "sub"));
      await page.click('[data-action="choose-storage-directory"]');
      await submit(page, "storage-form");
      await page.locator("#storage-status.error").waitFor();
      const refusal = await page.locator("#storage-status").innerText();
      assert.equal(await nextToast(page, "Could not update storage"), refusal);
      assert.equal((await app.bridge.call("get_snapshot")).dataPath, moved);
    });
  });
});

describe("the import and export tab", () => {
  const CLEAN = "url,title\nhttps://a.example/1,One\nhttps://b.example/2,Two\n";
  const MIXED = "url,title\nhttps://c.example/1,Three\n,Empty\nnot a url at all,Bad\nhttps://d.example/2,Four\nhttps://e.example/3,Five\n";
  const NO_URL = "name,title\nx,y\n";
  const MANY = `url,title\n${Array.from({ length: 150 }, (_, i) => `,Row ${i}`).join("\n")}\n`;

  async function chooseFile(app, name, text) {
    const path = join(app.folder, name);
    writeFileSync(path, text);
    app.dialogAnswers.push(path);
    await app.page.click('[data-action="choose-csv-import"]');
  }

  it("imports a clean file at once and waits on a report with problems", async () => {
    await withApp({}, async (app) => {
      await seed(app.bridge, [draft({ title: "Only one" })]);
      const { page } = app;
      await openSettings(app, "transfer");
      assert.equal(await page.locator(".settings-modal .modal-actions .field-hint").innerText(), "1 bookmarks available to export");

      // Export first: a library of one says "1 bookmarks".
      const exported = join(app.folder, "all.csv");
      app.dialogAnswers.push(exported);
      await page.click('[data-action="export"]');
      assert.equal(await nextToast(page, "Export complete"), "1 bookmarks saved to CSV.");
      assert.match(readFileSync(exported, "utf8"), /Only one/);

      assert.equal(await page.locator(".import-source-picker .collection-choice").innerText(), "Choose a source");
      await page.click('[data-action="toggle-importer-picker"]');
      await page.click('[data-importer="native"]');
      assert.equal(await page.locator(".import-file-button").innerText(), "Import Orvik CSV");

      await chooseFile(app, "clean.csv", CLEAN);
      assert.equal(await nextToast(page, "Import complete"), "2 added, 0 updated.");
      assert.equal(app.operations.find((o) => o.op === "dialog.open").args.title, "Import Orvik bookmarks");
      assert.deepEqual(app.callsOf("import_csv")[0].args.skipInvalid, false);
      await page.locator(".import-file-button").waitFor();

      await chooseFile(app, "mixed.csv", MIXED);
      await page.locator(".import-validation.has-errors").waitFor();
      assert.equal(await page.locator(".import-validation-summary strong").innerText(), "2 errors found");
      assert.equal(await page.locator(".import-validation-summary span").innerText(), "3 valid of 5 rows · 2 will be skipped");
      assert.deepEqual(await page.locator(".import-errors li strong").allInnerTexts(), ["Row 3", "Row 4"]);
      await page.click('[data-action="continue-csv-import"]');
      assert.equal(await nextToast(page, "Import complete"), "3 added, 0 updated, 2 skipped.");
      assert.equal(app.callsOf("import_csv").at(-1).args.skipInvalid, true);
      assert.equal((await app.bridge.call("get_snapshot")).bookmarks.length, 6);
      await page.locator(".import-file-button").waitFor();
    });
  });

  it("shows at most eight of many problems, and offers only Stop for a file without its address column", async () => {
    await withApp({}, async (app) => {
      const { page } = app;
      await openSettings(app, "transfer");
      await page.click('[data-action="toggle-importer-picker"]');
      await page.click('[data-importer="native"]');

      await chooseFile(app, "many.csv", MANY);
      await page.locator(".import-validation").waitFor();
      assert.equal(await page.locator(".import-validation-summary strong").innerText(), "150 errors found");
      assert.equal(await page.locator(".import-errors li").count(), 8);
      assert.equal(await page.locator(".import-validation .field-hint").innerText(), "Showing the first 8 errors.");
      assert.equal(await page.locator('[data-action="continue-csv-import"]').count(), 0);
      await page.click('[data-action="cancel-csv-import"]');
      await page.locator(".import-file-button").waitFor();

      await chooseFile(app, "nourl.csv", NO_URL);
      await page.locator(".import-validation").waitFor();
      assert.equal(await page.locator(".import-validation-summary strong").innerText(), "1 error found");
      assert.equal(await page.locator(".import-errors li strong").innerText(), "File");
      assert.equal(await page.locator('[data-action="continue-csv-import"]').count(), 0);

      // Another source drops the report.
      await page.click('[data-action="toggle-importer-picker"]');
      await page.click('[data-importer="raindrop"]');
      assert.equal(await page.locator(".import-validation").count(), 0);
      assert.equal(await page.locator(".import-file-button").innerText(), "Import Raindrop.io CSV");

      // A path that is no file: the native text in a toast, the button back.
      app.dialogAnswers.push(app.folder);
      await page.click('[data-action="choose-csv-import"]');
      assert.match(await nextToast(page, "Could not validate CSV"), /^Could not open CSV file: /);
      assert.equal(await page.locator(".import-file-button").isDisabled(), false);
      assert.equal(app.callsOf("import_csv").length, 0);
    });
  });
});
