import QRCode from "qrcode";
import { describe, expect, it } from "vitest";
import {
  QR_OPTIONS,
  bookmarkDetailsText,
  movedCount,
  normalizedTagName,
  safeExportFileName,
  savedBookmarkOf,
  savedToastText,
  type BookmarkDraft,
} from "./operations";
import type { Bookmark, LibrarySnapshot } from "./types";

function bookmark(fields: Partial<Bookmark>): Bookmark {
  return {
    id: "b1",
    url: "https://example.com/a",
    title: "A page",
    description: null,
    imageUrl: null,
    faviconUrl: null,
    siteName: null,
    author: null,
    publishedAt: null,
    domain: "example.com",
    tags: [],
    collectionId: null,
    favorite: false,
    archived: false,
    notes: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    lastOpenedAt: null,
    openCount: 0,
    archive: { mode: "none", folder: null, updatedAt: null, htmlAvailable: false, textAvailable: false },
    ...fields,
  };
}

function library(bookmarks: Bookmark[]): LibrarySnapshot {
  return {
    version: 4,
    bookmarks,
    collections: [],
    savedQueries: [],
    tags: [],
    dataPath: "",
    dataDirectory: "",
    dataFileName: "orvik.sqlite3",
    archiveDirectory: "",
    pendingArchives: [],
  };
}

describe("safeExportFileName", () => {
  it.each([
    ["A plain title", "A plain title.html"],
    ["con", "saved-con.html"],
    ["LPT9", "saved-LPT9.html"],
    ["COM10", "COM10.html"],
    ["???", "---.html"],
    ["...  . ", "saved-copy.html"],
    ["", "saved-copy.html"],
    ['a<b>c:d"e/f\\g|h?i*j', "a-b-c-d-e-f-g-h-i-j.html"],
    ["tab\there\u0001", "tab-here-.html"],
    ["  many   blanks\n\nand lines  ", "many blanks--and lines.html"],
    ["ends with dots...", "ends with dots.html"],
  ])("%j gives %j", (title, name) => {
    expect(safeExportFileName(title)).toBe(name);
  });
});

describe("bookmarkDetailsText", () => {
  it("lists title and address, then only the details the bookmark has", () => {
    expect(bookmarkDetailsText(bookmark({}))).toBe("A page\nhttps://example.com/a");
    const full = bookmark({ description: "Short", tags: ["rust", "web"], notes: "Read later" });
    expect(bookmarkDetailsText(full, "Reading")).toBe(
      "A page\nhttps://example.com/a\nDescription: Short\nTags: #rust, #web\nCollection: Reading\nNotes: Read later",
    );
  });
});

describe("the saved bookmark of a save", () => {
  const draft = (fields: Partial<BookmarkDraft> = {}): BookmarkDraft => ({ url: "example.com", tags: [], favorite: false, archived: false, archiveMode: "none", ...fields });
  const before = new Set(["old"]);

  it("is the edited one, or the one new bookmark", () => {
    const answer = library([bookmark({ id: "old" }), bookmark({ id: "new" })]);
    expect(savedBookmarkOf(draft({ id: "old" }), before, answer)?.id).toBe("old");
    expect(savedBookmarkOf(draft(), before, answer)?.id).toBe("new");
  });

  it("is none when two bookmarks appeared at once, so nothing is filled in on the wrong one", () => {
    const answer = library([bookmark({ id: "old" }), bookmark({ id: "api" }), bookmark({ id: "new" })]);
    expect(savedBookmarkOf(draft(), before, answer)).toBeUndefined();
  });

  it.each([
    [{ title: "Native title" }, {}, "Native title"],
    [undefined, { title: "Typed" }, "Typed"],
    [undefined, {}, "example.com"],
    [{ title: "T" }, { archiveMode: "html" as const }, "T · Raw HTML will be saved in the background"],
  ])("toast text for %j and draft %j is %j", (saved, fields, text) => {
    expect(savedToastText(saved ? bookmark(saved) : undefined, draft(fields))).toBe(text);
  });
});

describe("movedCount", () => {
  const list = [bookmark({ id: "a", collectionId: "c1" }), bookmark({ id: "b" }), bookmark({ id: "c", collectionId: "c2" })];
  it.each([
    [["a", "b", "c"], "c1", 2],
    [["a", "b", "c"], null, 2],
    [["b"], null, 0],
    [["a"], "c1", 0],
    [["missing"], "c1", 0],
  ])("%j to %j changes %i", (ids, target, n) => {
    expect(movedCount(list, ids, target)).toBe(n);
  });
});

describe("normalizedTagName", () => {
  it.each([
    ["  ##Rust ", "rust"],
    ["Web Dev", "web dev"],
    ["#", ""],
  ])("%j gives %j", (text, name) => {
    expect(normalizedTagName(text)).toBe(name);
  });
});

describe("the QR code", () => {
  it("is a PNG data URL 280 pixels wide", async () => {
    const url = await QRCode.toDataURL("https://example.com/a", QR_OPTIONS);
    expect(url.startsWith("data:image/png;base64,")).toBe(true);
    const png = Buffer.from(url.slice("data:image/png;base64,".length), "base64");
    expect(png.readUInt32BE(16)).toBe(280);
    expect(png.readUInt32BE(20)).toBe(280);
  });

  it("refuses an address too long for any QR code", async () => {
    await expect(QRCode.toDataURL(`https://example.com/${"a".repeat(3000)}`, QR_OPTIONS)).rejects.toThrow();
  });
});
