// The dialogs of one bookmark or a set of them: details, share, add and edit
// with its tag editor and collection picker, and the move of search results;
// renderModal picks the open one. The library's own dialogs and the
// saved-copy viewer live in dialogs_library.ts, the settings in settings.ts,
// the frame they share in dialog_frame.ts.
import { safeCssColor } from "./colors";
import { formatDateTime } from "./dates";
import { renderDialogFrame, statusLine } from "./dialog_frame";
import { renderArchiveViewer, renderCollectionModal, renderSavedQueryModal, renderTagRenameModal } from "./dialogs_library";
import { renderIcon } from "./icons";
import { fuzzyMatch } from "./ranking";
import { renderSettingsModal } from "./settings";
import { collectionOf, state } from "./state";
import { escapeHtml, lowerCase, safeImageUrl, trimWhiteSpace } from "./text";
import type { Bookmark, Collection } from "./types";
import { renderLetterTile } from "./views_list";

export function collectionDot(c: Collection): string {
  return `<span class="collection-dot" style="background: ${escapeHtml(safeCssColor(c.color))}"></span>`;
}

function bookmarkById(id: string | undefined): Bookmark | undefined {
  return id === undefined ? undefined : state.snapshot.bookmarks.find((b) => b.id === id);
}

// ---- details ----

function detailItem(label: string, value: string, extra = "", markup = false): string {
  const shown = markup ? value : escapeHtml(value || "Not available");
  return `<div class="bookmark-detail-item${extra ? ` ${extra}` : ""}"><dt>${escapeHtml(label)}</dt><dd>${shown}</dd></div>`;
}

export function renderDetailsModal(): string {
  const modal = state.modal;
  const b = modal?.kind === "bookmark-details" ? bookmarkById(modal.id) : undefined;
  if (!b) return "";
  const id = escapeHtml(b.id);
  const cover = safeImageUrl(b.imageUrl);
  const favicon = safeImageUrl(b.faviconUrl);
  const image = cover ? `<img src="${cover}" referrerpolicy="no-referrer" alt="" data-fallback-image />` : renderLetterTile(b);
  const tags = b.tags.length
    ? b.tags.map((t) => `<span class="bookmark-detail-tag">#${escapeHtml(t)}</span>`).join("")
    : `<span class="bookmark-detail-empty">No tags</span>`;
  const collection = collectionOf(b);
  const collectionValue = collection
    ? `<span class="bookmark-detail-collection">${collectionDot(collection)}${escapeHtml(collection.name)}</span>`
    : "No collection";
  const wide = "bookmark-detail-wide bookmark-detail-wrap";
  let grid =
    detailItem("Web address", b.url, wide) +
    detailItem("Domain", b.domain) +
    detailItem("Site name", b.siteName ?? "") +
    detailItem("Author", b.author ?? "") +
    detailItem("Published", b.publishedAt ? formatDateTime(b.publishedAt) : "") +
    detailItem("Collection", collectionValue, "", true) +
    detailItem("Times opened", String(b.openCount ?? 0)) +
    detailItem("Added", formatDateTime(b.createdAt)) +
    detailItem("Last updated", formatDateTime(b.updatedAt)) +
    detailItem("Last opened", b.lastOpenedAt ? formatDateTime(b.lastOpenedAt) : "");
  if (b.imageUrl) grid += detailItem("Cover image address", b.imageUrl, wide);
  if (b.faviconUrl) grid += detailItem("Favicon address", b.faviconUrl, wide);
  const content =
    `<div class="modal-body bookmark-details-body">` +
    `<div class="bookmark-details-hero"><div class="bookmark-details-image">${image}</div>` +
    `<div class="bookmark-details-summary">` +
    `<button type="button" class="bookmark-details-site" data-action="open-bookmark" data-id="${id}" title="Open ${escapeHtml(b.domain)} in your browser">` +
    (favicon ? `<img class="favicon" src="${favicon}" referrerpolicy="no-referrer" alt="" />` : "") +
    `<span>${escapeHtml(b.siteName || b.domain)}</span>${renderIcon("external")}</button>` +
    `<h3>${escapeHtml(b.title)}</h3><p>${escapeHtml(b.description || "No description has been saved.")}</p>` +
    `<div class="bookmark-detail-flags"><span>${b.favorite ? `${renderIcon("star")} Favorite` : "Not a favorite"}</span>` +
    `<span>${b.archived ? `${renderIcon("archive")} Archived` : "In library"}</span></div></div></div>` +
    `<section class="bookmark-detail-section"><h4>Tags</h4><div class="bookmark-detail-tags">${tags}</div></section>` +
    `<section class="bookmark-detail-section"><h4>Personal notes</h4><p class="bookmark-detail-notes">${escapeHtml(b.notes || "No personal notes have been added.")}</p></section>` +
    `<dl class="bookmark-details-grid">${grid}</dl></div>`;
  return renderDialogFrame({
    title: "Bookmark details",
    subtitle: "Everything saved about this bookmark.",
    panelTag: "section",
    panelClass: "bookmark-details-modal",
    titleId: "bookmark-details-title",
    dialogRole: true,
    panelAttributes: ` data-id="${id}"`,
    headActions: `<button type="button" class="btn bookmark-details-edit" data-action="edit-bookmark" data-id="${id}">${renderIcon("edit")}Edit</button>`,
    closeLabel: "Close bookmark details",
    content,
  });
}

// ---- share ----

export function renderShareModal(): string {
  const modal = state.modal;
  if (modal?.kind !== "share") return "";
  const b = bookmarkById(modal.id);
  if (!b) return "";
  const id = escapeHtml(b.id);
  const qr = modal.qrDataUrl
    ? `<img src="${escapeHtml(modal.qrDataUrl)}" alt="QR code for ${escapeHtml(b.title)}" />`
    : modal.qrError
      ? `<span class="share-qr-error">QR code unavailable</span>`
      : `<span class="spinner"></span>`;
  const content =
    `<div class="modal-body share-body">` +
    `<div class="share-qr" aria-label="QR code for ${escapeHtml(b.url)}">${qr}</div>` +
    `<div class="share-summary"><strong>${escapeHtml(b.title)}</strong><span>${escapeHtml(b.url)}</span></div>` +
    `<div class="share-actions">` +
    `<button type="button" class="btn" data-action="copy-bookmark-url" data-id="${id}">${renderIcon("copy")}Copy link</button>` +
    `<button type="button" class="btn btn-primary" data-action="copy-bookmark-details" data-id="${id}">${renderIcon("copy")}Copy details</button>` +
    `</div></div>`;
  return renderDialogFrame({
    title: "Share bookmark",
    subtitle: "Scan the code or copy the saved details.",
    panelTag: "section",
    panelClass: "modal-small share-modal",
    titleId: "share-title",
    dialogRole: true,
    closeLabel: "Close sharing",
    content,
  });
}

// ---- add and edit ----

export function renderMetadataPreview(r: { title?: string | null; description?: string | null; imageUrl?: string | null; domain?: string | null }): string {
  const cover = safeImageUrl(r.imageUrl);
  const letter = r.domain ? Array.from(r.domain)[0].toUpperCase() : "O";
  const image = cover
    ? `<img src="${cover}" alt="" referrerpolicy="no-referrer" />`
    : `<div class="image-fallback"><span>${escapeHtml(letter)}</span></div>`;
  return (
    `<div class="metadata-preview">${image}<div class="metadata-copy">` +
    `<strong>${escapeHtml(r.title)}</strong><span>${escapeHtml(r.description || r.domain)}</span></div></div>`
  );
}

export function renderSelectedTag(tag: string): string {
  const t = escapeHtml(tag);
  return `<span class="selected-tag" data-selected-tag="${t}">${t}<button type="button" data-remove-tag="${t}" aria-label="Remove ${t}">${renderIcon("close")}</button></span>`;
}

export function renderTagEditor(tags: readonly string[]): string {
  return (
    `<div class="tag-editor" id="tag-editor" data-tags="${escapeHtml(JSON.stringify(tags))}">` +
    `<div id="selected-tags">${tags.map(renderSelectedTag).join("")}</div>` +
    `<input id="tag-input" class="tag-input" placeholder="Add tags…" autocomplete="off" />` +
    `<div id="tag-suggestions"></div></div>`
  );
}

// What the collection picker's trigger shows for a choice.
export function collectionChoice(c: Collection | undefined): string {
  return c ? `${collectionDot(c)}<span>${escapeHtml(c.name)}</span>` : `${renderIcon("folder")}<span>No collection</span>`;
}

function collectionPicker(chosenId: string): string {
  const collections = state.snapshot.collections;
  const chosen = collections.find((c) => c.id === chosenId);
  const option = (value: string, inner: string, selected: boolean) =>
    `<button type="button" class="collection-option${selected ? " selected" : ""}" data-select-collection="${escapeHtml(value)}">` +
    `${inner}${selected ? renderIcon("check", "option-check") : ""}</button>`;
  let options = option("", collectionChoice(undefined), !chosen);
  if (collections.length === 0) options += `<div class="collection-picker-empty">Create a collection from the sidebar first.</div>`;
  for (const c of collections) options += option(c.id, collectionChoice(c), c === chosen);
  return (
    `<div class="field"><label id="bookmark-collection-label">Collection</label><div class="collection-picker">` +
    `<input type="hidden" id="bookmark-collection" name="collectionId" value="${escapeHtml(chosen?.id ?? "")}" />` +
    `<button type="button" class="collection-trigger" data-action="toggle-collection-picker" aria-labelledby="bookmark-collection-label" aria-haspopup="listbox" aria-expanded="false">` +
    `<span class="collection-choice">${collectionChoice(chosen)}</span>${renderIcon("chevron", "picker-chevron")}</button>` +
    `<div class="collection-options" id="collection-options" role="listbox" hidden>${options}</div></div></div>`
  );
}

function hidden(name: string, value: string | null | undefined): string {
  return `<input type="hidden" name="${name}" value="${escapeHtml(value ?? "")}" />`;
}

export function renderBookmarkModal(): string {
  const modal = state.modal;
  const b = modal?.kind === "bookmark" ? bookmarkById(modal.id) : undefined;
  const editing = b !== undefined;
  const checked = (on: boolean | undefined) => (on ? " checked" : "");
  const form =
    `<form id="bookmark-form" class="modal-body">` +
    hidden("id", b?.id) +
    hidden("imageUrl", b?.imageUrl) +
    hidden("faviconUrl", b?.faviconUrl) +
    hidden("siteName", b?.siteName) +
    hidden("author", b?.author) +
    hidden("publishedAt", b?.publishedAt) +
    `<div class="url-fetch"><div class="field"><label for="bookmark-url">Web address</label>` +
    `<input id="bookmark-url" class="input" name="url" placeholder="example.com/article" value="${escapeHtml(b?.url ?? "")}" required /></div>` +
    `<button type="button" class="btn" data-action="fetch-metadata">${renderIcon("spark")}Fetch details</button></div>` +
    statusLine(
      "fetch-status",
      editing ? "You can fetch again to refresh page details." : "We only contact the page when you ask us to fetch details.",
    ) +
    `<div id="metadata-preview">${b?.imageUrl ? renderMetadataPreview(b) : ""}</div>` +
    `<div class="form-grid">` +
    `<div class="field field-full"><label for="bookmark-title">Title</label><input id="bookmark-title" class="input" name="title" placeholder="Page title" value="${escapeHtml(b?.title ?? "")}" /></div>` +
    `<div class="field field-full"><label for="bookmark-description">Description</label><textarea id="bookmark-description" class="input" name="description" placeholder="A short summary of what is here">${escapeHtml(b?.description ?? "")}</textarea></div>` +
    collectionPicker(b?.collectionId ?? "") +
    `<div class="field"><label for="tag-input">Tags</label>${renderTagEditor(b?.tags ?? [])}<div class="field-hint">Type a tag, then press Enter or comma</div></div>` +
    `<div class="field field-full"><label for="bookmark-notes">Personal notes</label><textarea id="bookmark-notes" class="input" name="notes" placeholder="Why did you save this? A quote, an idea, a reminder…">${escapeHtml(b?.notes ?? "")}</textarea></div>` +
    `<div class="field field-full archive-choice"><label class="offline-copy-toggle" for="bookmark-save-offline-copy"><span>Save Offline Copy</span>` +
    `<input type="checkbox" id="bookmark-save-offline-copy" name="saveOfflineCopy" role="switch"${checked(b !== undefined && b.archive?.mode !== "none")} />` +
    `<span class="toggle-track" aria-hidden="true"><span class="toggle-thumb"></span></span></label>` +
    `<div class="field-hint">Orvik saves the raw HTML copy in its archive folder.</div></div>` +
    `<div class="field-full check-row">` +
    `<label class="check-label"><input type="checkbox" name="favorite"${checked(b?.favorite)} /> Favorite</label>` +
    `<label class="check-label"><input type="checkbox" name="archived"${checked(b?.archived)} /> Archived</label></div>` +
    `</div>` +
    `<div class="modal-actions">` +
    (editing
      ? `<button type="button" class="btn btn-ghost btn-danger" data-action="delete-bookmark" data-id="${escapeHtml(b.id)}">${renderIcon("trash")}Delete</button>`
      : `<div></div>`) +
    `<div class="actions-right"><button type="button" class="btn" data-action="close-modal">Cancel</button>` +
    `<button type="submit" id="save-bookmark-button" class="btn btn-primary">${renderIcon("check")}Save bookmark</button></div></div>` +
    `</form>`;
  return renderDialogFrame({
    title: editing ? "Edit bookmark" : "Add to your orvik",
    subtitle: editing ? "Tidy the details or move it somewhere new." : "Paste a URL and Orvik will fill in the useful bits.",
    titleId: "modal-title",
    dialogRole: true,
    content: form,
  });
}

// ---- move search results ----

function bookmarkWord(n: number): string {
  return n === 1 ? "bookmark" : "bookmarks";
}

export function moveButtonLabel(n: number): string {
  return `${renderIcon("folder")}Move ${n} ${bookmarkWord(n)}`;
}

export function renderMoveModal(): string {
  const modal = state.modal;
  const n = modal?.kind === "move-search" ? modal.ids.length : 0;
  const option = (value: string, inner: string) =>
    `<button type="button" class="collection-option" data-select-move-collection="${escapeHtml(value)}" role="option" aria-selected="false">${inner}</button>`;
  const options =
    state.snapshot.collections.map((c) => option(c.id, collectionChoice(c))).join("") + option("__none__", collectionChoice(undefined));
  const form =
    `<form id="move-search-form" class="modal-body">` +
    `<div class="field"><label id="move-search-collection-label">Destination collection</label>` +
    `<div class="collection-picker move-search-picker">` +
    `<input type="hidden" id="move-search-collection" name="collectionId" value="" />` +
    `<button type="button" class="collection-trigger move-search-trigger" data-action="toggle-move-search-picker" aria-labelledby="move-search-collection-label" aria-haspopup="listbox" aria-controls="move-search-options" aria-expanded="false">` +
    `<span class="collection-choice">${renderIcon("folder")}<span>Choose a collection…</span></span>${renderIcon("chevron", "picker-chevron")}</button>` +
    `<div class="collection-options" id="move-search-options" role="listbox" hidden>${options}</div></div>` +
    `<div class="field-hint">Bookmarks already in the destination will be left unchanged.</div></div>` +
    `<div class="modal-actions"><button type="button" class="btn" data-action="close-modal">Cancel</button>` +
    `<button type="submit" id="move-search-submit" class="btn btn-primary" disabled>${moveButtonLabel(n)}</button></div>` +
    `</form>`;
  return renderDialogFrame({
    title: "Move search results",
    subtitle: `Choose one collection for all ${n} matching ${bookmarkWord(n)}.`,
    panelClass: "modal-small",
    titleId: "modal-title",
    content: form,
  });
}

// The markup of the open dialog, "" without one.
export function renderModal(): string {
  switch (state.modal?.kind) {
    case undefined:
      return "";
    case "bookmark-details":
      return renderDetailsModal();
    case "bookmark":
      return renderBookmarkModal();
    case "collection":
      return renderCollectionModal();
    case "saved-query":
      return renderSavedQueryModal();
    case "tag-rename":
      return renderTagRenameModal();
    case "move-search":
      return renderMoveModal();
    case "archive":
      return renderArchiveViewer();
    case "share":
      return renderShareModal();
    default:
      return renderSettingsModal();
  }
}

// The element a newly drawn dialog focuses first.
export function firstControlSelector(): string | null {
  const modal = state.modal;
  switch (modal?.kind) {
    case "bookmark":
      return bookmarkById(modal.id) ? "#bookmark-title" : "#bookmark-url";
    case "bookmark-details":
      return ".bookmark-details-edit";
    case "collection":
      return "#collection-name";
    case "saved-query":
      return "#saved-query-name";
    case "tag-rename":
      return ".tag-rename-trigger";
    case "move-search":
      return ".move-search-trigger";
    default:
      return null;
  }
}

// ---- the tag editor: its chosen tags live in the page, not the state ----

export function tagSuggestionsShowing(): boolean {
  return (document.querySelector("#tag-suggestions")?.childElementCount ?? 0) > 0;
}

export function hideTagSuggestions() {
  document.querySelector("#tag-suggestions")?.replaceChildren();
}

export function parseEditorTags(text: string | undefined): string[] {
  try {
    const tags = JSON.parse(text ?? "[]");
    return Array.isArray(tags) ? tags.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

export function readEditorTags(): string[] {
  return parseEditorTags(document.querySelector<HTMLElement>("#tag-editor")?.dataset.tags);
}

export function writeEditorTags(tags: string[]) {
  const editor = document.querySelector<HTMLElement>("#tag-editor");
  if (!editor) return;
  editor.dataset.tags = JSON.stringify(tags);
  const selected = editor.querySelector("#selected-tags");
  if (selected) selected.innerHTML = tags.map(renderSelectedTag).join("");
}

// A typed tag as the editor keeps it: trimmed, one leading "#" gone, lower case.
export function normalizeEditorTag(text: string): string {
  const trimmed = trimWhiteSpace(text);
  return lowerCase(trimmed.startsWith("#") ? trimmed.slice(1) : trimmed);
}

export function addEditorTag(text: string) {
  const tag = normalizeEditorTag(text);
  if (tag === "") return;
  const tags = readEditorTags();
  if (!tags.includes(tag)) tags.push(tag);
  writeEditorTags(tags);
  const input = document.querySelector<HTMLInputElement>("#tag-input");
  if (input) input.value = "";
  renderTagSuggestions("");
}

export type TagSuggestions = { candidates: { name: string; count: number }[]; create: boolean };

// The tags offered for a typed text: the most used not yet chosen that match,
// seven at most, and whether the text would make a new tag.
export function tagSuggestions(text: string, chosen: readonly string[], tags = state.snapshot.tags): TagSuggestions {
  const wanted = trimWhiteSpace(text);
  const candidates = tags
    .filter((t) => !chosen.includes(t.name) && (wanted === "" || fuzzyMatch(t.name, text) > 0))
    .slice(0, 7);
  const lowered = lowerCase(wanted);
  const create = wanted !== "" && !chosen.includes(lowered) && !tags.some((t) => t.name === lowered);
  return { candidates, create };
}

export function renderTagSuggestions(text: string) {
  const box = document.querySelector("#tag-suggestions");
  if (!box) return;
  const { candidates, create } = tagSuggestions(text, readEditorTags());
  if (candidates.length === 0 && !create) {
    box.replaceChildren();
    return;
  }
  const buttons = candidates.map(
    (t, i) =>
      `<button type="button"${i === 0 ? ' class="active"' : ""} data-add-tag="${escapeHtml(t.name)}">${escapeHtml(t.name)}<span>${t.count}</span></button>`,
  );
  if (create) buttons.push(`<button type="button" data-add-tag="${escapeHtml(text)}">Create “${escapeHtml(text)}”<span>↵</span></button>`);
  box.innerHTML = `<div class="tag-suggestions">${buttons.join("")}</div>`;
}

// The tag-rename list narrowed in place: leading "#" and case ignored.
export function filterRenameTags(text: string) {
  const wanted = lowerCase(trimWhiteSpace(text).replace(/^#+/, ""));
  let visible = 0;
  for (const option of document.querySelectorAll<HTMLElement>("#tag-rename-list [data-select-rename-tag]")) {
    const show = wanted === "" || lowerCase(option.dataset.selectRenameTag ?? "").includes(wanted);
    option.hidden = !show;
    if (show) visible++;
  }
  const empty = document.querySelector<HTMLElement>("#tag-rename-empty");
  if (empty) empty.hidden = visible > 0;
}
