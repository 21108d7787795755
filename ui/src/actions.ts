// Every click, key and form submission of the page: five listeners on #app
// and a few on the document, registered once; controls and forms have no
// handlers of their own (controls carry data-* attributes, forms their id),
// so everything keeps working after a render.
import { closeCardMenus, toggleCardMenu } from "./card_menu";
import {
  addEditorTag,
  filterRenameTags,
  hideTagSuggestions,
  readEditorTags,
  renderTagSuggestions,
  tagSuggestionsShowing,
  writeEditorTags,
} from "./dialogs";
import { keepFocusInDialog } from "./focus";
import { checkIdleLock, lockNow, noteActivity, submitUnlock } from "./lifecycle";
import * as operations from "./operations";
import { renderApp } from "./render";
import { applySavedQuery, cancelSearch, clearSearch, requestArchiveScores, scheduleSearch, visibleBookmarks } from "./search";
import { renderIcon } from "./icons";
import { dialog } from "./shell";
import { VIEW_STORAGE_KEY, requestScrollReset, resetFilters, state } from "./state";
import { trimWhiteSpace } from "./text";
import { renderSidebar, renderTopbar } from "./views_frame";
import { FILTER_FLAGS, filterDomainOptions } from "./views_list";
import { runWindowAction } from "./window_controls";

const LIBRARY_SCOPES = new Set(["all", "favorites", "saved-copies", "archive"]);

function nearest(target: Element, attribute: string): HTMLElement | null {
  return target.closest<HTMLElement>(`[${attribute}]`);
}

function focusSoon(selector: string) {
  setTimeout(() => document.querySelector<HTMLElement>(selector)?.focus(), 0);
}

// ---- navigation ----

export function navigate(element: HTMLElement) {
  const nav = element.dataset.nav ?? "";
  if (nav === "saved-query") {
    const saved = state.snapshot.savedQueries.find((q) => q.id === element.dataset.scopeId);
    if (!saved) return;
    applySavedQuery(saved);
  } else {
    clearSearch();
    state.viewState = { ...state.viewState, scope: nav, scopeId: LIBRARY_SCOPES.has(nav) ? undefined : element.dataset.scopeId };
    requestScrollReset();
  }
  closeCardMenus();
  // Marked in place, so the sidebar keeps its scroll position.
  for (const item of document.querySelectorAll("#app [data-nav]")) item.classList.toggle("active", item === element);
  state.renderedSidebar = renderSidebar();
  renderApp();
}

// ---- pickers that live only in the page ----

function togglePicker(button: HTMLElement, selector: string): boolean {
  const list = document.querySelector<HTMLElement>(selector);
  if (!list) return false;
  list.hidden = !list.hidden;
  button.setAttribute("aria-expanded", String(!list.hidden));
  return !list.hidden;
}

function closePickersOutside(target: Element) {
  const hide = (list: string, picker: string, trigger?: string) => {
    const element = document.querySelector<HTMLElement>(list);
    if (!element || element.hidden || target.closest(picker)) return false;
    element.hidden = true;
    if (trigger) document.querySelector(trigger)?.setAttribute("aria-expanded", "false");
    return true;
  };
  hide("#collection-options", ".collection-picker");
  hide("#move-search-options", ".move-search-picker", ".move-search-trigger");
  hide("#sort-options", ".sort-picker");
  if (state.addedFilterOpen && !target.closest(".added-filter-picker")) {
    state.addedFilterOpen = false;
    hide("#added-filter-options", ".added-filter-picker", '[data-action="toggle-added-filter"]');
  }
  if (state.domainFilterOpen && !target.closest(".domain-filter-picker")) {
    state.domainFilterOpen = false;
    state.domainFilterSearch = "";
    hide("#domain-filter-options", ".domain-filter-picker", '[data-action="toggle-domain-filter"]');
  }
  hide("#import-source-options", ".import-source-picker");
  hide("#tag-rename-options", ".tag-rename-picker", ".tag-rename-trigger");
}

function closeSortPicker() {
  const list = document.querySelector<HTMLElement>("#sort-options");
  if (list) list.hidden = true;
  document.querySelector(".sort-trigger")?.setAttribute("aria-expanded", "false");
}

// A choice in a picker of the dialogs: the hidden field, the trigger's
// label, the selected option with its check mark, the list closed.
function choosePickerOption(option: HTMLElement, value: string, field: string, trigger: string, options: string, list: string) {
  const input = document.querySelector<HTMLInputElement>(field);
  if (input) input.value = value;
  for (const item of document.querySelectorAll<HTMLElement>(options)) {
    const selected = item === option;
    item.classList.toggle("selected", selected);
    item.setAttribute("aria-selected", String(selected));
    item.querySelector(".option-check")?.remove();
  }
  const choice = document.querySelector(`${trigger} .collection-choice`);
  if (choice) {
    choice.innerHTML = option.innerHTML;
    // The trigger names the choice; a tag's count stays in the list.
    choice.querySelector(".tag-rename-count")?.remove();
  }
  option.insertAdjacentHTML("beforeend", renderIcon("check", "option-check"));
  const listElement = document.querySelector<HTMLElement>(list);
  if (listElement) listElement.hidden = true;
  document.querySelector(trigger)?.setAttribute("aria-expanded", "false");
}

// ---- the click dispatch ----

type Action = (id: string, element: HTMLElement) => unknown;

function openModal(modal: typeof state.modal) {
  state.modal = modal;
  renderApp();
}

const ACTIONS: Record<string, Action> = {
  "new-bookmark": () => openModal({ kind: "bookmark" }),
  "view-bookmark": (id) => {
    state.modal = { kind: "bookmark-details", id };
    closeCardMenus();
    renderApp();
  },
  "edit-bookmark": (id) => {
    state.modal = { kind: "bookmark", id };
    closeCardMenus();
    renderApp();
  },
  "new-collection": () => openModal({ kind: "collection" }),
  "edit-collection": (id) => openModal({ kind: "collection", id }),
  "new-saved-query": () => openModal({ kind: "saved-query" }),
  "edit-saved-query": (id) => openModal({ kind: "saved-query", id }),
  "rename-tag": () => openModal({ kind: "tag-rename" }),
  "move-search": () => {
    if (trimWhiteSpace(state.viewState.query) === "" || state.snapshot.collections.length === 0) return;
    const list = visibleBookmarks();
    if (list.length === 0) return;
    openModal({ kind: "move-search", ids: list.map((b) => b.id) });
  },
  settings: () => {
    state.settingsTab = "security";
    openModal({ kind: "settings" });
  },
  "settings-tab": (_id, element) => {
    const tab = element.dataset.tab ?? "";
    state.settingsTab = tab === "api" || tab === "storage" || tab === "transfer" ? tab : "security";
    renderApp();
  },
  "close-modal": () => openModal(null),
  "lock-now": async () => {
    state.modal = null;
    renderApp();
    await lockNow();
  },
  "remove-password": () => operations.removeAppLockPassword(),
  "fetch-metadata": () => operations.fetchBookmarkDetails(),
  "toggle-collection-picker": (_id, element) => togglePicker(element, "#collection-options"),
  "toggle-move-search-picker": (_id, element) => togglePicker(element, "#move-search-options"),
  "toggle-sort-picker": (_id, element) => togglePicker(element, "#sort-options"),
  "toggle-importer-picker": (_id, element) => togglePicker(element, "#import-source-options"),
  "toggle-tag-rename-picker": (_id, element) => {
    if (!togglePicker(element, "#tag-rename-options")) return;
    const search = document.querySelector<HTMLInputElement>("#tag-rename-search");
    if (search) search.value = "";
    filterRenameTags("");
    focusSoon("#tag-rename-search");
  },
  "toggle-added-filter": () => {
    state.addedFilterOpen = !state.addedFilterOpen;
    state.domainFilterOpen = false;
    state.domainFilterSearch = "";
    renderApp();
  },
  "toggle-domain-filter": () => {
    state.domainFilterOpen = !state.domainFilterOpen;
    if (!state.domainFilterOpen) state.domainFilterSearch = "";
    state.addedFilterOpen = false;
    renderApp();
    if (state.domainFilterOpen) focusSoon("#domain-filter-search");
  },
  "clear-added-filter": () => {
    state.viewState = { ...state.viewState, addedFrom: "", addedTo: "" };
    requestScrollReset();
    renderApp();
  },
  "clear-domain-filter": () => {
    state.viewState = { ...state.viewState, domains: [] };
    requestScrollReset();
    renderApp();
    if (state.domainFilterOpen) focusSoon("#domain-filter-search");
  },
  "clear-filters": () => {
    cancelSearch();
    state.searchText = "";
    resetFilters();
    requestArchiveScores("");
    requestScrollReset();
    renderApp();
  },
  "choose-storage-directory": async () => {
    // A dialog that fails leaves the field as it was.
    const path = await dialog
      .open({
        title: "Choose Orvik storage folder",
        directory: true,
        multiple: false,
        defaultPath: state.snapshot.dataDirectory,
      })
      .catch(() => null);
    const field = document.querySelector<HTMLInputElement>("#storage-directory");
    if (typeof path === "string" && path && field) field.value = path;
  },
  "open-bookmark": (id) => operations.openBookmark(id),
  "share-bookmark": (id) => operations.shareBookmark(id),
  "copy-bookmark-url": (id) => operations.copyBookmark(id, false),
  "copy-bookmark-details": (id) => operations.copyBookmark(id, true),
  "open-archive": (id) => operations.openSavedCopy(id),
  "export-archive": (id) => operations.exportSavedCopy(id),
  "refresh-archive": (id) => operations.refreshSavedCopy(id),
  "refresh-metadata": (id) => operations.refreshBookmarkMetadata(id),
  "save-offline-copy": (id) => operations.saveOfflineCopy(id),
  favorite: (id) => operations.toggleBookmarkFlag(id, "favorite"),
  archive: (id) => operations.toggleBookmarkFlag(id, "archived"),
  "delete-bookmark": (id) => operations.confirmDeleteBookmark(id),
  "delete-collection": (id) => operations.confirmDeleteCollection(id),
  "delete-saved-query": (id) => operations.confirmDeleteSavedQuery(id),
  menu: (id) => toggleCardMenu(id),
  "choose-csv-import": () => operations.chooseCsvImport(),
  "continue-csv-import": () => operations.runCsvImport(true),
  "cancel-csv-import": () => {
    state.csvImportPath = "";
    state.csvReport = null;
    renderApp();
  },
  export: () => operations.exportAllCsv(),
  "export-search": () => operations.exportSearchCsv(),
};

export const ACTION_NAMES = Object.keys(ACTIONS);

export async function handleAppClick(event: MouseEvent) {
  const target = event.target;
  if (!(target instanceof Element)) return;

  const windowButton = nearest(target, "data-window-action");
  if (windowButton) {
    event.stopPropagation();
    await runWindowAction(windowButton.dataset.windowAction ?? "");
    return;
  }
  if (tagSuggestionsShowing() && !target.closest("#tag-editor")) {
    hideTagSuggestions();
    if (target.classList.contains("backdrop")) return;
  }
  if (target.classList.contains("backdrop")) {
    openModal(null);
    return;
  }
  closePickersOutside(target);

  const nav = nearest(target, "data-nav");
  if (nav) return navigate(nav);
  const tag = nearest(target, "data-tag");
  if (tag) {
    state.viewState = { ...state.viewState, scope: "tag", scopeId: tag.dataset.tag ?? "" };
    requestScrollReset();
    return renderApp();
  }
  const view = nearest(target, "data-view");
  if (view) {
    const value = view.dataset.view ?? "grid";
    // The view already shown: nothing changes, the list keeps its place.
    if (value === state.viewState.view) return;
    state.viewState = { ...state.viewState, view: value };
    try {
      localStorage.setItem(VIEW_STORAGE_KEY, value);
    } catch {
      // The choice still holds for this session.
    }
    requestScrollReset();
    return renderApp();
  }
  const sort = nearest(target, "data-sort");
  if (sort) {
    const value = sort.dataset.sort ?? "newest";
    // The sort already chosen redraws nothing, so the picker is closed here
    // and the list keeps its place.
    if (value === state.viewState.sort) return closeSortPicker();
    state.viewState = { ...state.viewState, sort: value };
    requestScrollReset();
    return renderApp();
  }
  const filter = nearest(target, "data-filter");
  if (filter) {
    const flag = FILTER_FLAGS[filter.dataset.filter ?? ""];
    if (flag) state.viewState = { ...state.viewState, [flag]: !state.viewState[flag] };
    requestScrollReset();
    return renderApp();
  }
  const removeTag = nearest(target, "data-remove-tag");
  if (removeTag) return writeEditorTags(readEditorTags().filter((t) => t !== removeTag.dataset.removeTag));
  const addTag = nearest(target, "data-add-tag");
  if (addTag) return addEditorTag(addTag.dataset.addTag ?? "");
  const moveOption = nearest(target, "data-select-move-collection");
  if (moveOption) {
    const value = moveOption.dataset.selectMoveCollection ?? "";
    choosePickerOption(moveOption, value, "#move-search-collection", ".move-search-trigger", "[data-select-move-collection]", "#move-search-options");
    const submit = document.querySelector<HTMLButtonElement>("#move-search-submit");
    if (submit) submit.disabled = false;
    return;
  }
  const collectionOption = nearest(target, "data-select-collection");
  if (collectionOption) {
    const value = collectionOption.dataset.selectCollection ?? "";
    return choosePickerOption(collectionOption, value, "#bookmark-collection", ".collection-trigger", ".collection-option", "#collection-options");
  }
  const importer = nearest(target, "data-importer");
  if (importer) {
    state.csvImporter = importer.dataset.importer === "raindrop" ? "raindrop" : "native";
    state.csvImportPath = "";
    state.csvReport = null;
    return renderApp();
  }
  const renameOption = nearest(target, "data-select-rename-tag");
  if (renameOption) {
    const value = renameOption.dataset.selectRenameTag ?? "";
    choosePickerOption(renameOption, value, "#tag-rename-existing", ".tag-rename-trigger", "[data-select-rename-tag]", "#tag-rename-options");
    document.querySelector<HTMLElement>("#tag-rename-name")?.focus();
    return;
  }
  const color = nearest(target, "data-color");
  if (color) {
    const field = document.querySelector<HTMLInputElement>("#collection-color");
    if (field) field.value = color.dataset.color ?? "";
    for (const swatch of document.querySelectorAll(".color-swatch")) swatch.classList.toggle("active", swatch === color);
    return;
  }
  const actionElement = nearest(target, "data-action");
  if (actionElement) {
    const action = ACTIONS[actionElement.dataset.action ?? ""];
    if (!action) return;
    if (actionElement.dataset.action === "favorite") event.stopPropagation();
    await action(actionElement.dataset.id ?? "", actionElement);
  }
}

// ---- input, change and keys ----

function handleInput(event: Event) {
  const target = event.target;
  if (!(target instanceof HTMLInputElement)) return;
  switch (target.id) {
    case "global-search":
      state.searchText = target.value;
      closeCardMenus();
      scheduleSearch(target.value);
      // The box being typed into is never replaced by the renders that follow.
      state.renderedTopbar = renderTopbar();
      return;
    case "tag-input":
      return renderTagSuggestions(target.value);
    case "tag-rename-search":
      return filterRenameTags(target.value);
    case "domain-filter-search":
      return filterDomainOptions(target.value);
  }
}

function handleChange(event: Event) {
  const target = event.target;
  if (!(target instanceof HTMLInputElement)) return;
  const v = state.viewState;
  if (target.id === "added-from-filter") {
    const from = target.value;
    state.viewState = { ...v, addedFrom: from, addedTo: v.addedTo && from && v.addedTo < from ? from : v.addedTo };
  } else if (target.id === "added-to-filter") {
    const to = target.value;
    state.viewState = { ...v, addedTo: to, addedFrom: v.addedFrom && to && v.addedFrom > to ? to : v.addedFrom };
  } else if (target.hasAttribute("data-domain-filter")) {
    const domain = target.value;
    const domains = v.domains.filter((d) => d !== domain);
    if (target.checked) domains.push(domain);
    state.viewState = { ...v, domains };
  } else {
    return;
  }
  requestScrollReset();
  renderApp();
  if (target.hasAttribute("data-domain-filter") && state.domainFilterOpen) focusSoon("#domain-filter-search");
}

function handleAppKeydown(event: KeyboardEvent) {
  const target = event.target;
  if (!(target instanceof HTMLElement)) return;
  if (target.id === "tag-input" && (event.key === "Enter" || event.key === ",")) {
    event.preventDefault();
    addEditorTag((target as HTMLInputElement).value);
    return;
  }
  if (target.id === "tag-rename-search" && (event.key === "Enter" || event.key === "ArrowDown")) {
    event.preventDefault();
    const first = Array.from(document.querySelectorAll<HTMLElement>("[data-select-rename-tag]")).find((o) => !o.hidden);
    if (event.key === "Enter") first?.click();
    else first?.focus();
    return;
  }
  if (target.classList.contains("bookmark-card") && (event.key === "Enter" || event.key === " ")) {
    event.preventDefault();
    target.click();
  }
}

function handleDocumentKeydown(event: KeyboardEvent) {
  // With Shift held, WebKitGTK names the key "Unidentified" (its ISO_Left_Tab):
  // the key's code still says Tab.
  if ((event.key === "Tab" || event.code === "Tab") && !event.ctrlKey && !event.metaKey && !event.altKey) {
    keepFocusInDialog(event);
    return;
  }
  if (event.key === "Escape") {
    if (tagSuggestionsShowing() || document.activeElement?.closest("#tag-editor")) {
      event.preventDefault();
      event.stopPropagation();
      hideTagSuggestions();
      return;
    }
    if (state.modal || state.openMenuId !== null) {
      event.preventDefault();
      event.stopPropagation();
      state.modal = null;
      closeCardMenus();
      renderApp();
    }
    return;
  }
  if (!(event.ctrlKey || event.metaKey)) return;
  const key = event.key.toLowerCase();
  if (key === "k") {
    event.preventDefault();
    document.querySelector<HTMLElement>("#global-search")?.focus();
  } else if (key === "n") {
    event.preventDefault();
    openModal({ kind: "bookmark" });
  }
}

// ---- form submissions ----

// The forms of the lock screen and the dialogs, by id, and what submits them.
const FORMS = new Map<string, (form: HTMLFormElement) => unknown>([
  ["unlock-form", submitUnlock],
  ["bookmark-form", operations.submitBookmarkForm],
  ["collection-form", operations.submitCollectionForm],
  ["saved-query-form", operations.submitSavedQueryForm],
  ["tag-rename-form", operations.submitTagRenameForm],
  ["move-search-form", operations.submitMoveSearchForm],
  ["storage-form", operations.submitStorageForm],
  ["security-form", operations.submitSecurityForm],
  ["api-server-form", operations.submitApiServerForm],
]);

function handleSubmit(event: SubmitEvent) {
  const form = event.target;
  if (!(form instanceof HTMLFormElement)) return;
  // Not form.id: a control named "id" (the dialogs' hidden id field) hides it.
  const submit = FORMS.get(form.getAttribute("id") ?? "");
  if (!submit) return;
  event.preventDefault();
  void submit(form);
}

let registered = false;

// The listeners of the page's whole life, registered once.
export function registerHandlers() {
  if (registered) return;
  registered = true;
  const app = document.getElementById("app");
  app?.addEventListener("click", (event) => void handleAppClick(event));
  app?.addEventListener("input", handleInput);
  app?.addEventListener("change", handleChange);
  app?.addEventListener("keydown", handleAppKeydown);
  app?.addEventListener("submit", handleSubmit);
  document.addEventListener("keydown", handleDocumentKeydown, true);
  for (const kind of ["pointerdown", "keydown", "wheel", "touchstart"]) {
    document.addEventListener(kind, noteActivity, { capture: true, passive: true });
  }
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) checkIdleLock();
  });
}
