// What a click or a form does beyond the page: each operation takes the lock
// epoch before its first call, installs a snapshot answer only under that
// epoch, then closes, renders and says what happened in a toast; a failure
// shows the native text unchanged. The settings' operations are in
// operations_settings.ts.
import QRCode from "qrcode";
import { closeCardMenus } from "./card_menu";
import { moveButtonLabel, readEditorTags, renderMetadataPreview } from "./dialogs";
import { saveQueryButtonLabel } from "./dialogs_library";
import { renderIcon } from "./icons";
import { LIGHT_SPINNER, setButton, setStatus, showToast } from "./status";
import { runPendingArchives } from "./lifecycle";
import { hasSavedCopy } from "./ranking";
import { renderApp } from "./render";
import { acceptSnapshot, applySavedQuery, requestArchiveScores } from "./search";
import { invoke, opener } from "./shell";
import { collectionOf, isCurrentEpoch, pendingEntryOf, requestScrollReset, resetFilters, state } from "./state";
import { errorText, lowerCase, trimWhiteSpace } from "./text";
import type { ArchiveMode, Bookmark, LibrarySnapshot } from "./types";

export {
  chooseCsvImport,
  exportAllCsv,
  exportSearchCsv,
  removeAppLockPassword,
  runCsvImport,
  submitApiServerForm,
  submitSecurityForm,
  submitStorageForm,
} from "./operations_settings";
import { chooseSavePath, confirmWarning } from "./operations_settings";

export type PageMetadata = {
  url: string;
  title: string;
  description: string | null;
  imageUrl: string | null;
  faviconUrl: string | null;
  siteName: string | null;
  author: string | null;
  publishedAt: string | null;
  domain: string | null;
};

export type ArchiveHtml = { html: string; baseUrl: string };

export type BookmarkDraft = {
  id?: string | null;
  url: string;
  title?: string | null;
  description?: string | null;
  imageUrl?: string | null;
  faviconUrl?: string | null;
  siteName?: string | null;
  author?: string | null;
  publishedAt?: string | null;
  tags: string[];
  collectionId?: string | null;
  favorite: boolean;
  archived: boolean;
  notes?: string | null;
  archiveMode: ArchiveMode;
};

export const DETAIL_FIELDS = ["url", "title", "description", "imageUrl", "faviconUrl", "siteName", "author", "publishedAt"] as const;

function bookmarkById(id: string): Bookmark | undefined {
  return state.snapshot.bookmarks.find((b) => b.id === id);
}

function field(form: HTMLFormElement, name: string): string {
  const element = form.elements.namedItem(name);
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement ? element.value : "";
}

function checked(form: HTMLFormElement, name: string): boolean {
  const element = form.elements.namedItem(name);
  return element instanceof HTMLInputElement && element.checked;
}

// ---- the bookmark form ----

// Every text as typed, an empty one left out; tags from the editor.
export function bookmarkDraftFromForm(form: HTMLFormElement, tags: string[]): BookmarkDraft {
  const text = (name: string) => field(form, name) || undefined;
  return {
    id: text("id"),
    url: field(form, "url"),
    title: text("title"),
    description: text("description"),
    imageUrl: text("imageUrl"),
    faviconUrl: text("faviconUrl"),
    siteName: text("siteName"),
    author: text("author"),
    publishedAt: text("publishedAt"),
    notes: text("notes"),
    tags,
    collectionId: text("collectionId"),
    favorite: checked(form, "favorite"),
    archived: checked(form, "archived"),
    archiveMode: checked(form, "saveOfflineCopy") ? "html" : "none",
  };
}

export async function fetchBookmarkDetails() {
  const input = document.querySelector<HTMLInputElement>("#bookmark-url");
  const rawUrl = trimWhiteSpace(input?.value ?? "");
  if (!input || rawUrl === "") {
    input?.focus();
    return;
  }
  const button = document.querySelector<HTMLButtonElement>('[data-action="fetch-metadata"]');
  if (button) button.disabled = true;
  setStatus("#fetch-status", "busy", "Reading the page…");
  try {
    const page = await invoke<PageMetadata>("fetch_metadata", { rawUrl });
    const form = input.form;
    for (const name of DETAIL_FIELDS) {
      const value = page[name];
      const element = form?.elements.namedItem(name);
      if (value && (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) element.value = value;
    }
    const preview = document.querySelector("#metadata-preview");
    if (preview) preview.innerHTML = renderMetadataPreview(page);
    setStatus("#fetch-status", "success", "Details found — adjust anything before saving.");
  } catch (reason) {
    setStatus("#fetch-status", "error", errorText(reason));
  } finally {
    if (button) button.disabled = false;
  }
}

// Which bookmark a save made: the edited one, or the one new bookmark. When
// more than one appeared (the local API added some meanwhile) none is named,
// so nothing is filled in on the wrong bookmark.
export function savedBookmarkOf(draft: BookmarkDraft, before: ReadonlySet<string>, answer: LibrarySnapshot): Bookmark | undefined {
  if (draft.id) return answer.bookmarks.find((b) => b.id === draft.id);
  const added = answer.bookmarks.filter((b) => !before.has(b.id));
  return added.length === 1 ? added[0] : undefined;
}

export function savedToastText(saved: Bookmark | undefined, draft: BookmarkDraft): string {
  const name = saved?.title || draft.title || draft.url;
  return draft.archiveMode !== "none" ? `${name} · Raw HTML will be saved in the background` : name;
}

export async function submitBookmarkForm(form: HTMLFormElement) {
  const epoch = state.lockEpoch;
  const draft = bookmarkDraftFromForm(form, readEditorTags());
  setButton("#save-bookmark-button", true, `${LIGHT_SPINNER}Saving…`);
  setStatus("#fetch-status", "busy", "Writing bookmark to your library…");
  const before = new Set(state.snapshot.bookmarks.map((b) => b.id));
  try {
    const answer = await invoke<LibrarySnapshot>("save_bookmark", { draft });
    if (!acceptSnapshot(answer, epoch)) return;
    const saved = savedBookmarkOf(draft, before, answer);
    const wantsDetails = !draft.id && saved !== undefined && trimWhiteSpace(draft.title ?? "") === "";
    state.modal = null;
    renderApp();
    showToast(draft.id ? "Bookmark updated" : "Added to Orvik", savedToastText(saved, draft));
    if (saved) void completeNewBookmark(saved.id, draft, wantsDetails, saved.updatedAt);
    else if (draft.archiveMode !== "none") void runPendingArchives();
  } catch (reason) {
    // Refused because the app locked meanwhile: dropped like any late answer.
    if (!isCurrentEpoch(epoch)) return;
    const text = errorText(reason);
    setStatus("#fetch-status", "error", text);
    showToast("Could not save bookmark", text, true);
    setButton("#save-bookmark-button", false, `${renderIcon("check")}Save bookmark`);
  }
}

export async function completeNewBookmark(id: string, draft: BookmarkDraft, wantsDetails: boolean, savedUpdatedAt: string) {
  if (wantsDetails) await fillMetadataInBackground(id, draft, savedUpdatedAt);
  const b = bookmarkById(id);
  if (draft.archiveMode !== "none" && b && b.archive?.mode === draft.archiveMode) {
    await runPendingArchives({ id, mode: draft.archiveMode });
  }
}

function unchangedSince(id: string, draft: BookmarkDraft, savedUpdatedAt: string): Bookmark | undefined {
  const b = bookmarkById(id);
  return b && b.archive?.mode === draft.archiveMode && b.updatedAt === savedUpdatedAt ? b : undefined;
}

// The page's details filled in after a save with only an address; it gives
// up silently when the bookmark changed meanwhile.
export async function fillMetadataInBackground(id: string, draft: BookmarkDraft, savedUpdatedAt: string) {
  const epoch = state.lockEpoch;
  if (!unchangedSince(id, draft, savedUpdatedAt)) return;
  try {
    const page = await invoke<PageMetadata>("fetch_metadata", { rawUrl: draft.url });
    if (!isCurrentEpoch(epoch) || !unchangedSince(id, draft, savedUpdatedAt)) return;
    const filled: BookmarkDraft = { ...draft, id, url: page.url, title: page.title };
    for (const name of ["description", "imageUrl", "faviconUrl", "siteName", "author", "publishedAt"] as const) {
      filled[name] = draft[name] || page[name] || undefined;
    }
    const answer = await invoke<LibrarySnapshot>("save_bookmark", { draft: filled });
    if (acceptSnapshot(answer, epoch) && !state.modal) renderApp();
  } catch {
    // Details are a convenience: the bookmark is already saved.
  }
}

// ---- bookmark actions ----

export async function toggleBookmarkFlag(id: string, flag: "favorite" | "archived") {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  try {
    const answer = await invoke<LibrarySnapshot>("update_bookmark_status", {
      id,
      favorite: flag === "favorite" ? !b.favorite : null,
      archived: flag === "archived" ? !b.archived : null,
    });
    if (!acceptSnapshot(answer, epoch)) return;
    closeCardMenus();
    renderApp();
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not update bookmark", errorText(reason), true);
  }
}

// The default browser, then the opening counted; a failed open is not counted.
export async function openBookmark(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  try {
    await opener.openUrl(b.url);
    const answer = await invoke<LibrarySnapshot>("record_bookmark_open", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    renderApp();
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not open bookmark", errorText(reason), true);
  }
}

const confirm = confirmWarning;

export async function confirmDeleteBookmark(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  if (!(await confirm("Delete bookmark", `Delete “${b.title}”? This cannot be undone.`))) return;
  try {
    const answer = await invoke<LibrarySnapshot>("delete_bookmark", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    state.modal = null;
    closeCardMenus();
    renderApp();
    showToast("Bookmark deleted", b.title);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not delete bookmark", errorText(reason), true);
  }
}

export async function refreshBookmarkMetadata(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  closeCardMenus();
  renderApp();
  showToast("Refreshing metadata", b.title);
  try {
    const answer = await invoke<LibrarySnapshot>("refresh_metadata", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    renderApp();
    showToast("Metadata refreshed", answer.bookmarks.find((item) => item.id === id)?.title || b.title);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not refresh metadata", errorText(reason), true);
  }
}

export async function refreshSavedCopy(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b || !b.archive || b.archive.mode === "none") return;
  closeCardMenus();
  renderApp();
  showToast("Refreshing saved copy", `${b.title} · Raw HTML`);
  try {
    const answer = await invoke<LibrarySnapshot>("capture_archive", { id, mode: b.archive.mode });
    if (!acceptSnapshot(answer, epoch)) return;
    renderApp();
    showToast("Saved copy refreshed", b.title);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not refresh saved copy", errorText(reason), true);
  }
}

export async function saveOfflineCopy(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b || hasSavedCopy(b) || pendingEntryOf(b)) return;
  const draft: BookmarkDraft = {
    id: b.id,
    url: b.url,
    title: b.title,
    description: b.description,
    imageUrl: b.imageUrl,
    faviconUrl: b.faviconUrl,
    siteName: b.siteName,
    author: b.author,
    publishedAt: b.publishedAt,
    tags: b.tags,
    collectionId: b.collectionId,
    favorite: b.favorite,
    archived: b.archived,
    notes: b.notes,
    archiveMode: "html",
  };
  closeCardMenus();
  renderApp();
  showToast("Saving offline copy", b.title);
  try {
    const answer = await invoke<LibrarySnapshot>("save_bookmark", { draft });
    if (!acceptSnapshot(answer, epoch)) return;
    renderApp();
    void runPendingArchives({ id, mode: "html" });
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not save offline copy", errorText(reason), true);
  }
}

export async function openSavedCopy(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  try {
    const answer = await invoke<ArchiveHtml>("get_archive_html", { id });
    if (!isCurrentEpoch(epoch)) return;
    state.modal = { kind: "archive", id, title: b.title, html: answer.html ?? "", baseUrl: answer.baseUrl ?? "" };
    closeCardMenus();
    renderApp();
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not render saved copy", errorText(reason), true);
  }
}

const RESERVED_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

// A file name every common file system takes, from a bookmark's title.
export function safeExportFileName(title: string): string {
  let name = title
    .replace(/[<>:/\\|?*"\u0000-\u001f]/g, "-")
    .replace(/\s+/g, " ")
    .replace(/[. ]+$/, "")
    .trim();
  if (name === "") name = "saved-copy";
  return RESERVED_NAMES.test(name) ? `saved-${name}.html` : `${name}.html`;
}

export async function exportSavedCopy(id: string) {
  const b = bookmarkById(id);
  const title = b?.title ?? (state.modal?.kind === "archive" && state.modal.id === id ? state.modal.title : "");
  const path = await chooseSavePath({
    title: "Export saved HTML copy",
    defaultPath: safeExportFileName(title),
    filters: [{ name: "HTML files", extensions: ["html", "htm"] }],
  });
  if (!path) return;
  try {
    await invoke("export_archive_html", { id, path });
    showToast("Saved copy exported", `${title} · HTML file ready.`);
  } catch (reason) {
    showToast("Could not export saved copy", errorText(reason), true);
  }
}

export const QR_OPTIONS = {
  width: 280,
  margin: 2,
  errorCorrectionLevel: "M",
  type: "image/png",
  color: { dark: "#000000ff", light: "#ffffffff" },
} as const;

function shareStillOpen(id: string): boolean {
  return state.modal?.kind === "share" && state.modal.id === id;
}

export async function shareBookmark(id: string) {
  const b = bookmarkById(id);
  if (!b) return;
  closeCardMenus();
  state.modal = { kind: "share", id };
  renderApp();
  const opened = state.modal;
  try {
    const qrDataUrl = await QRCode.toDataURL(b.url, QR_OPTIONS);
    if (!shareStillOpen(id) || state.modal !== opened) return;
    state.modal = { kind: "share", id, qrDataUrl };
    renderApp();
  } catch (reason) {
    if (!shareStillOpen(id) || state.modal !== opened) return;
    state.modal = { kind: "share", id, qrError: true };
    renderApp();
    showToast("Could not create QR code", errorText(reason), true);
  }
}

export function bookmarkDetailsText(b: Bookmark, collectionName?: string): string {
  const lines = [b.title, b.url];
  if (b.description) lines.push(`Description: ${b.description}`);
  if (b.tags.length > 0) lines.push(`Tags: ${b.tags.map((t) => `#${t}`).join(", ")}`);
  if (collectionName) lines.push(`Collection: ${collectionName}`);
  if (b.notes) lines.push(`Notes: ${b.notes}`);
  return lines.filter((line) => line !== "").join("\n");
}

export async function copyText(text: string) {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Fall back to the copy command below.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.cssText = "position: fixed; top: 0; left: 0; opacity: 0;";
  document.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    area.remove();
  }
  if (!copied) throw new Error("Clipboard access is unavailable");
}

export async function copyBookmark(id: string, details: boolean) {
  const b = bookmarkById(id);
  if (!b) return;
  try {
    await copyText(details ? bookmarkDetailsText(b, collectionOf(b)?.name) : b.url);
    showToast(details ? "Details copied" : "Link copied", b.title);
  } catch (reason) {
    showToast("Could not copy bookmark", errorText(reason), true);
  }
}

// ---- collections, saved queries, tags, moves ----

export async function submitCollectionForm(form: HTMLFormElement) {
  const epoch = state.lockEpoch;
  const name = field(form, "name");
  const draft = { id: field(form, "id") || undefined, name, color: field(form, "color") || "#e46f4b" };
  try {
    const answer = await invoke<LibrarySnapshot>("save_collection", { draft });
    if (!acceptSnapshot(answer, epoch)) return;
    state.modal = null;
    renderApp();
    showToast("Collection saved", name);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not save collection", errorText(reason), true);
  }
}

export async function confirmDeleteCollection(id: string) {
  const epoch = state.lockEpoch;
  const c = state.snapshot.collections.find((item) => item.id === id);
  if (!c) return;
  if (!(await confirm("Delete collection", `Delete “${c.name}”? Its bookmarks will remain in your library.`))) return;
  try {
    const answer = await invoke<LibrarySnapshot>("delete_collection", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    if (state.viewState.scope === "collection" && state.viewState.scopeId === id) {
      state.viewState = { ...state.viewState, scope: "all", scopeId: undefined };
      requestScrollReset();
    }
    state.modal = null;
    renderApp();
    showToast("Collection deleted", c.name);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not delete collection", errorText(reason), true);
  }
}

export async function submitSavedQueryForm(form: HTMLFormElement) {
  const epoch = state.lockEpoch;
  const draft = { id: field(form, "id") || undefined, name: field(form, "name"), query: field(form, "query") };
  const submit = form.querySelector<HTMLButtonElement>('button[type="submit"]');
  if (submit) {
    submit.disabled = true;
    submit.innerHTML = `${LIGHT_SPINNER}Saving…`;
  }
  const before = new Set(state.snapshot.savedQueries.map((q) => q.id));
  try {
    const answer = await invoke<LibrarySnapshot>("save_saved_query", { draft });
    if (!acceptSnapshot(answer, epoch)) return;
    const saved = draft.id ? answer.savedQueries.find((q) => q.id === draft.id) : answer.savedQueries.find((q) => !before.has(q.id));
    if (saved) applySavedQuery(saved);
    state.modal = null;
    renderApp();
    showToast(draft.id ? "Saved query updated" : "Query saved", saved?.name ?? draft.name);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    setStatus("#saved-query-status", "error", errorText(reason));
    if (submit) {
      submit.disabled = false;
      submit.innerHTML = saveQueryButtonLabel();
    }
  }
}

export async function confirmDeleteSavedQuery(id: string) {
  const epoch = state.lockEpoch;
  const q = state.snapshot.savedQueries.find((item) => item.id === id);
  if (!q) return;
  if (!(await confirm("Delete saved query", `Delete saved query “${q.name}”?`))) return;
  try {
    const answer = await invoke<LibrarySnapshot>("delete_saved_query", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    if (state.viewState.scope === "saved-query" && state.viewState.scopeId === id) {
      state.searchText = "";
      resetFilters();
      requestArchiveScores("");
      requestScrollReset();
    }
    state.modal = null;
    renderApp();
    showToast("Saved query deleted", q.name);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not delete saved query", errorText(reason), true);
  }
}

// A tag name as the native side stores it: trimmed, no leading "#", lower case.
export function normalizedTagName(text: string): string {
  return lowerCase(trimWhiteSpace(text).replace(/^#+/, ""));
}

export async function submitTagRenameForm(form: HTMLFormElement) {
  const epoch = state.lockEpoch;
  const oldName = field(form, "oldName");
  const newName = field(form, "newName");
  setButton("#rename-tag-button", true, `${LIGHT_SPINNER}Renaming…`);
  try {
    const answer = await invoke<LibrarySnapshot>("rename_tag", { oldName, newName });
    if (!acceptSnapshot(answer, epoch)) return;
    const renamed = normalizedTagName(newName);
    if (state.viewState.scope === "tag" && state.viewState.scopeId === oldName) {
      state.viewState = { ...state.viewState, scopeId: renamed };
      requestScrollReset();
    }
    state.modal = null;
    renderApp();
    showToast("Tag renamed", `#${oldName} is now #${renamed}`);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    setStatus("#tag-rename-status", "error", errorText(reason));
    setButton("#rename-tag-button", false, `${renderIcon("check")}Done`);
  }
}

// How many of the listed bookmarks a move would change.
export function movedCount(bookmarks: readonly Bookmark[], ids: readonly string[], target: string | null): number {
  const wanted = new Set(ids);
  return bookmarks.filter((b) => wanted.has(b.id) && (b.collectionId ?? null) !== target).length;
}

export async function submitMoveSearchForm(form: HTMLFormElement) {
  const modal = state.modal;
  if (modal?.kind !== "move-search" || modal.ids.length === 0) return;
  const epoch = state.lockEpoch;
  const ids = [...modal.ids];
  const value = field(form, "collectionId");
  if (value === "") return;
  const target = value === "__none__" ? null : value;
  const collection = target === null ? undefined : state.snapshot.collections.find((c) => c.id === target);
  if (target !== null && !collection) {
    showToast("Could not move search results", "That collection no longer exists.", true);
    return;
  }
  const count = movedCount(state.snapshot.bookmarks, ids, target);
  const name = collection?.name ?? "No collection";
  setButton("#move-search-submit", true, `${LIGHT_SPINNER}Moving…`);
  try {
    const answer = await invoke<LibrarySnapshot>("move_bookmarks_to_collection", { bookmarkIds: ids, collectionId: target });
    if (!acceptSnapshot(answer, epoch)) return;
    state.modal = null;
    renderApp();
    if (count > 0) showToast("Search results moved", `${count} ${count === 1 ? "bookmark" : "bookmarks"} moved to ${name}.`);
    else showToast("No changes needed", `All results are already in ${name}.`);
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not move search results", errorText(reason), true);
    setButton("#move-search-submit", false, moveButtonLabel(ids.length));
  }
}

