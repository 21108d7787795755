// The dialogs: the shared frame, renderModal's dispatch on the open kind, and
// the tag editor and picker helpers the click and key handlers call.
// The dialogs' own contents (bookmark details, add and edit, share, move,
// collection, saved query, tag rename, saved-copy viewer, settings) are drawn
// by the functions below; until they are built each shows its frame only.
import { renderIcon } from "./icons";
import { state } from "./state";
import { escapeHtml } from "./text";

type Frame = {
  title: string;
  subtitle?: string;
  panelClass?: string;
  labelledBy?: string;
  closeLabel?: string;
  body?: string;
  backdropClass?: string;
};

// The backdrop, the panel with its head and close button, and the body.
export function renderDialogFrame(frame: Frame): string {
  const labelledBy = frame.labelledBy ?? "modal-title";
  const closeLabel = frame.closeLabel ? ` aria-label="${escapeHtml(frame.closeLabel)}"` : "";
  return (
    `<div class="backdrop${frame.backdropClass ? ` ${frame.backdropClass}` : ""}">` +
    `<div class="modal${frame.panelClass ? ` ${frame.panelClass}` : ""}" role="dialog" aria-modal="true" aria-labelledby="${labelledBy}" data-modal-panel>` +
    `<div class="modal-head"><div><h2 id="${labelledBy}">${escapeHtml(frame.title)}</h2>` +
    (frame.subtitle ? `<p>${escapeHtml(frame.subtitle)}</p>` : "") +
    `</div><button type="button" class="close-btn" data-action="close-modal"${closeLabel}>${renderIcon("close")}</button></div>` +
    `<div class="modal-body">${frame.body ?? ""}</div></div></div>`
  );
}

export function renderDetailsModal(id: string): string {
  if (!state.snapshot.bookmarks.some((b) => b.id === id)) return "";
  return renderDialogFrame({ title: "Bookmark details", panelClass: "bookmark-details-modal", labelledBy: "bookmark-details-title", closeLabel: "Close bookmark details" });
}

export function renderBookmarkModal(id: string | undefined): string {
  const editing = id !== undefined && state.snapshot.bookmarks.some((b) => b.id === id);
  return renderDialogFrame({ title: editing ? "Edit bookmark" : "Add to your orvik" });
}

export function renderShareModal(id: string): string {
  if (!state.snapshot.bookmarks.some((b) => b.id === id)) return "";
  return renderDialogFrame({ title: "Share bookmark", panelClass: "modal-small share-modal", labelledBy: "share-title", closeLabel: "Close sharing" });
}

export function renderMoveModal(): string {
  return renderDialogFrame({ title: "Move search results", panelClass: "modal-small" });
}

export function renderCollectionModal(id: string | undefined): string {
  const editing = id !== undefined && state.snapshot.collections.some((c) => c.id === id);
  return renderDialogFrame({ title: editing ? "Edit collection" : "New collection", panelClass: "modal-small" });
}

export function renderSavedQueryModal(id: string | undefined): string {
  const editing = id !== undefined && state.snapshot.savedQueries.some((q) => q.id === id);
  return renderDialogFrame({ title: editing ? "Edit saved query" : "Save query", panelClass: "modal-small", labelledBy: "saved-query-title", closeLabel: "Close saved query" });
}

export function renderTagRenameModal(): string {
  return renderDialogFrame({ title: "Rename tag", panelClass: "modal-small", labelledBy: "tag-rename-title", closeLabel: "Close tag rename" });
}

export function renderArchiveViewer(title: string): string {
  return renderDialogFrame({
    title: title || "Saved HTML",
    panelClass: "archive-viewer-modal",
    labelledBy: "archive-viewer-title",
    closeLabel: "Close saved HTML",
    backdropClass: "archive-viewer-backdrop",
    body: `<iframe id="archive-viewer-frame" class="archive-viewer-frame" title="${escapeHtml(title || "Saved HTML")}" sandbox=""></iframe>`,
  });
}

export function renderSettingsModal(): string {
  return renderDialogFrame({ title: "Settings", panelClass: "settings-modal" });
}

// The markup of the open dialog, "" without one.
export function renderModal(): string {
  const modal = state.modal;
  if (!modal) return "";
  switch (modal.kind) {
    case "bookmark-details":
      return renderDetailsModal(modal.id);
    case "bookmark":
      return renderBookmarkModal(modal.id);
    case "collection":
      return renderCollectionModal(modal.id);
    case "saved-query":
      return renderSavedQueryModal(modal.id);
    case "tag-rename":
      return renderTagRenameModal();
    case "move-search":
      return renderMoveModal();
    case "archive":
      return renderArchiveViewer(modal.title);
    case "share":
      return renderShareModal(modal.id);
    default:
      return renderSettingsModal();
  }
}

// The element a newly drawn dialog focuses first.
export function firstControlSelector(): string | null {
  const modal = state.modal;
  switch (modal?.kind) {
    case "bookmark":
      return modal.id ? "#bookmark-title" : "#bookmark-url";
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

// ---- the tag editor and the tag-rename picker ----

export function tagSuggestionsShowing(): boolean {
  return (document.querySelector("#tag-suggestions")?.childElementCount ?? 0) > 0;
}

export function hideTagSuggestions() {
  document.querySelector("#tag-suggestions")?.replaceChildren();
}

export function readEditorTags(): string[] {
  const text = document.querySelector<HTMLElement>("#tag-editor")?.dataset.tags;
  try {
    const tags = JSON.parse(text ?? "[]");
    return Array.isArray(tags) ? tags.filter((t): t is string => typeof t === "string") : [];
  } catch {
    return [];
  }
}

export function writeEditorTags(_tags: string[]) {}

export function addEditorTag(_text: string) {}

export function renderTagSuggestions(_text: string) {}

export function filterRenameTags(_text: string) {}
