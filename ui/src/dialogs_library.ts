// The dialogs of the library's own structure (collection, saved query, tag
// rename) and the saved-copy viewer. The viewer's frame is sandboxed with no
// permissions: a saved page runs no script and never reaches the page's
// client; its content is set as srcdoc after the draw, never in this markup.
import { renderDialogFrame, statusLine } from "./dialog_frame";
import { renderIcon } from "./icons";
import { state } from "./state";
import { escapeHtml } from "./text";

export const COLLECTION_COLORS = ["#e46f4b", "#c38b37", "#788b6b", "#9a6f5b", "#a14e44", "#716a62"] as const;

function actionsFoot(deleteButton: string, submit: string): string {
  return (
    `<div class="modal-actions">${deleteButton || "<div></div>"}` +
    `<div class="actions-right"><button type="button" class="btn" data-action="close-modal">Cancel</button>${submit}</div></div>`
  );
}

function deleteButton(action: string, id: string): string {
  return `<button type="button" class="btn btn-ghost btn-danger" data-action="${action}" data-id="${escapeHtml(id)}">${renderIcon("trash")}Delete</button>`;
}

export function renderCollectionModal(): string {
  const modal = state.modal;
  const c = modal?.kind === "collection" && modal.id !== undefined ? state.snapshot.collections.find((item) => item.id === modal.id) : undefined;
  const color = c ? c.color : COLLECTION_COLORS[0];
  const swatches = COLLECTION_COLORS.map(
    (swatch) =>
      `<button type="button" class="color-swatch${swatch === color ? " active" : ""}" style="background: ${swatch}" data-color="${swatch}" aria-label="Use color ${swatch}"></button>`,
  ).join("");
  const form =
    `<form id="collection-form" class="modal-body">` +
    `<input type="hidden" name="id" value="${escapeHtml(c?.id ?? "")}" />` +
    `<input type="hidden" id="collection-color" name="color" value="${escapeHtml(color)}" />` +
    `<div class="field"><label for="collection-name">Collection name</label>` +
    `<input id="collection-name" class="input" name="name" placeholder="Reading list" value="${escapeHtml(c?.name ?? "")}" required /></div>` +
    `<div class="field" style="margin-top: 17px"><label>Color</label><div class="color-row">${swatches}</div></div>` +
    actionsFoot(c ? deleteButton("delete-collection", c.id) : "", `<button type="submit" class="btn btn-primary">Save collection</button>`) +
    `</form>`;
  return renderDialogFrame({
    title: c ? "Edit collection" : "New collection",
    subtitle: "Give related bookmarks a place of their own.",
    panelClass: "modal-small",
    content: form,
  });
}

export function saveQueryButtonLabel(): string {
  return `${renderIcon("check")}Save query`;
}

export function renderSavedQueryModal(): string {
  const modal = state.modal;
  const q = modal?.kind === "saved-query" && modal.id !== undefined ? state.snapshot.savedQueries.find((item) => item.id === modal.id) : undefined;
  const form =
    `<form id="saved-query-form" class="modal-body">` +
    `<input type="hidden" name="id" value="${escapeHtml(q?.id ?? "")}" />` +
    `<div class="field"><label for="saved-query-name">Name</label>` +
    `<input id="saved-query-name" class="input" name="name" placeholder="Rust tutorials" maxlength="100" value="${escapeHtml(q?.name ?? "")}" required /></div>` +
    `<div class="field" style="margin-top: 17px"><label for="saved-query-text">Query</label>` +
    `<input id="saved-query-text" class="input" name="query" placeholder="#rust AND tutorial -video" maxlength="2000" value="${escapeHtml(q ? q.query : state.viewState.query)}" required />` +
    `<div class="field-hint">Supports AND, OR, parentheses, #tags, and -term exclusions.</div></div>` +
    statusLine("saved-query-status", "") +
    actionsFoot(q ? deleteButton("delete-saved-query", q.id) : "", `<button type="submit" class="btn btn-primary">${saveQueryButtonLabel()}</button>`) +
    `</form>`;
  return renderDialogFrame({
    title: q ? "Edit saved query" : "Save query",
    subtitle: "Run this search again later against the latest bookmarks.",
    panelClass: "modal-small",
    titleId: "saved-query-title",
    dialogRole: true,
    closeLabel: "Close saved query",
    content: form,
  });
}

export function renderTagRenameModal(): string {
  const tags = state.snapshot.tags;
  const first = tags[0];
  let body: string;
  if (first) {
    const options = tags
      .map((t, i) => {
        const name = escapeHtml(t.name);
        return (
          `<button type="button" class="collection-option${i === 0 ? " selected" : ""}" data-select-rename-tag="${name}" role="option" aria-selected="${i === 0}">` +
          `${renderIcon("tag")}<span>${name}</span><span class="tag-rename-count">${t.count}</span>${i === 0 ? renderIcon("check", "option-check") : ""}</button>`
        );
      })
      .join("");
    body =
      `<div class="field"><label id="tag-rename-existing-label">Existing tag</label><div class="tag-rename-picker">` +
      `<input type="hidden" id="tag-rename-existing" name="oldName" value="${escapeHtml(first.name)}" />` +
      `<button type="button" class="collection-trigger tag-rename-trigger" data-action="toggle-tag-rename-picker" aria-labelledby="tag-rename-existing-label" aria-haspopup="listbox" aria-controls="tag-rename-list" aria-expanded="false">` +
      `<span class="collection-choice">${renderIcon("tag")}<span>${escapeHtml(first.name)}</span></span>${renderIcon("chevron", "picker-chevron")}</button>` +
      `<div class="collection-options tag-rename-options" id="tag-rename-options" hidden>` +
      `<div class="tag-rename-search">${renderIcon("search")}<input id="tag-rename-search" type="search" placeholder="Search tags…" autocomplete="off" aria-label="Search existing tags" /></div>` +
      `<div class="tag-rename-list" id="tag-rename-list" role="listbox">${options}</div>` +
      `<div class="tag-rename-empty" id="tag-rename-empty" hidden>No matching tags</div></div></div></div>` +
      `<div class="field tag-rename-new-name"><label for="tag-rename-name">New tag name</label>` +
      `<input id="tag-rename-name" class="input" name="newName" placeholder="New tag name" autocomplete="off" required /></div>` +
      statusLine("tag-rename-status", "The new name will be normalized and duplicate tags will be combined.");
  } else {
    body = `<div class="empty-form-state">Add a tag to a bookmark before renaming tags.</div>`;
  }
  const submit = `<button type="submit" id="rename-tag-button" class="btn btn-primary"${first ? "" : " disabled"}>${renderIcon("check")}Done</button>`;
  return renderDialogFrame({
    title: "Rename tag",
    subtitle: "Update a tag everywhere it appears in your bookmarks.",
    panelClass: "modal-small",
    titleId: "tag-rename-title",
    dialogRole: true,
    closeLabel: "Close tag rename",
    content: `<form id="tag-rename-form" class="modal-body">${body}${actionsFoot("", submit)}</form>`,
  });
}

export function renderArchiveViewer(): string {
  const modal = state.modal;
  if (modal?.kind !== "archive") return "";
  const title = modal.title || "Saved HTML";
  const exportButton =
    `<button type="button" class="btn archive-export-btn" data-action="export-archive" data-id="${escapeHtml(modal.id)}" title="Export saved copy">` +
    `${renderIcon("download")}<span>Export</span></button>`;
  return renderDialogFrame({
    title,
    subtitle: "Saved raw HTML rendered inside Orvik",
    panelTag: "section",
    panelClass: "archive-viewer-modal",
    titleId: "archive-viewer-title",
    dialogRole: true,
    headActions: exportButton,
    closeLabel: "Close saved HTML",
    backdropClass: "archive-viewer-backdrop",
    content:
      `<div class="archive-viewer-body">` +
      `<iframe id="archive-viewer-frame" class="archive-viewer-frame" title="${escapeHtml(title)}" sandbox=""></iframe></div>`,
  });
}

