// The single render entry: the window drawn from the state as HTML text by
// regions, each region replaced only when its text changed, so focus, caret,
// open popovers, scroll offsets and loaded images survive a render.
import { firstControlSelector, renderModal } from "./dialogs";
import { focusSelector, forgetDialogOpener, noteDialogOpening, openDialogPanel, restoreFocusAfterDialog } from "./focus";
import { prepareSearchSoon, visibleBookmarks } from "./search";
import { emptySnapshot, state } from "./state";
import { escapeHtml } from "./text";
import { BookmarkVirtualizer } from "./virtualizer";
import { renderLockScreen, renderOpening, renderSidebar, renderTitlebar, renderTopbar } from "./views_frame";
import { renderCard, renderContent, renderLetterTile } from "./views_list";
import { syncMaximizeButton } from "./window_controls";

function appRoot(): HTMLElement | null {
  return document.getElementById("app");
}

function parseElement(markup: string): Element | null {
  const template = document.createElement("template");
  template.innerHTML = markup;
  return template.content.firstElementChild;
}

// ---- card images and scroll carried across a region's replacement ----

function imageKey(image: HTMLImageElement): string | null {
  const id = image.closest<HTMLElement>(".bookmark-card")?.dataset.id;
  const src = image.getAttribute("src");
  if (!id || !src) return null;
  return `${id}:${image.classList.contains("favicon") ? "favicon" : "cover"}:${src}`;
}

function cardImages(root: Element): Map<string, HTMLImageElement> {
  const images = new Map<string, HTMLImageElement>();
  for (const image of root.querySelectorAll<HTMLImageElement>(".bookmark-card img")) {
    const key = imageKey(image);
    if (key && !images.has(key)) images.set(key, image);
  }
  return images;
}

function adoptImages(root: Element, images: Map<string, HTMLImageElement>) {
  if (images.size === 0) return;
  for (const image of root.querySelectorAll<HTMLImageElement>(".bookmark-card img")) {
    const key = imageKey(image);
    const kept = key ? images.get(key) : undefined;
    if (!kept || kept === image) continue;
    image.replaceWith(kept);
    images.delete(key!);
  }
}

// What the content region had before it was replaced, for the list mounted in it.
let carried: { scrollTop: number; images: Map<string, HTMLImageElement> } | null = null;

// The focus inside a region that is replaced goes to the same control in the
// new markup, else to the region itself when it takes focus (the list's
// scroll element, so that the keys go on scrolling it).
function keepFocus(focused: HTMLElement, old: Element, next: Element) {
  const selector = focused === old ? null : focusSelector(focused);
  const same = focused === old ? next : selector ? next.querySelector(selector) : null;
  const target = same ?? (next.hasAttribute("tabindex") ? next : null);
  if (target instanceof HTMLElement) target.focus({ preventScroll: true });
}

export function replaceRegion(selector: string, markup: string) {
  const element = appRoot()?.querySelector(selector);
  if (!element) return;
  const scrollTop = element.scrollTop;
  const images = cardImages(element);
  const next = parseElement(markup);
  if (!next) return;
  const active = document.activeElement;
  const focused = active instanceof HTMLElement && element.contains(active) ? active : null;
  element.replaceWith(next);
  next.scrollTop = scrollTop;
  adoptImages(next, images);
  if (focused) keepFocus(focused, element, next);
  if (next.classList.contains("content")) carried = { scrollTop, images };
}

// ---- the list ----

export function destroyVirtualizer() {
  state.virtualizer?.destroy();
  state.virtualizer = null;
}

// Called for every drawn window, the first one included, which the
// virtualizer draws before it is stored in the state: the host is the one
// it was made for.
function onListRendered(host: HTMLElement) {
  if (carried) adoptImages(host, carried.images);
  bindImageFallbacks();
}

export function mountVirtualizer() {
  const content = appRoot()?.querySelector<HTMLElement>(".content") ?? null;
  const host = content?.querySelector<HTMLElement>(".bookmark-virtualizer") ?? null;
  const reset = state.scrollResetPending;
  if (content && reset) content.scrollTop = 0;
  state.scrollResetPending = false;
  if (!content || !host) {
    destroyVirtualizer();
    carried = null;
    return;
  }
  if (state.virtualizer?.hostElement === host) {
    state.virtualizer.refresh();
    return;
  }
  destroyVirtualizer();
  state.virtualizer = new BookmarkVirtualizer({
    scrollElement: content,
    hostElement: host,
    items: visibleBookmarks(),
    view: state.viewState.view,
    renderItem: renderCard,
    keyOf: (b) => b.id,
    onRendered: () => onListRendered(host),
  });
  // The list now has its height: the offset it had before can be set back.
  if (carried && !reset && carried.scrollTop > 0) {
    content.scrollTop = carried.scrollTop;
    state.virtualizer.update();
  }
}

// ---- images and the saved-copy frame ----

// A cover that fails to load gives way to the bookmark's letter tile, once.
export function bindImageFallbacks() {
  for (const image of document.querySelectorAll("[data-fallback-image]")) {
    if (state.fallbackBound.has(image)) continue;
    state.fallbackBound.add(image);
    image.addEventListener(
      "error",
      () => {
        const id = image.parentElement?.closest<HTMLElement>("[data-id]")?.dataset.id;
        const b = state.snapshot.bookmarks.find((item) => item.id === id);
        image.parentElement?.insertAdjacentHTML("afterbegin", renderLetterTile(b ?? { domain: "" }));
        image.remove();
      },
      { once: true },
    );
  }
}

// The stored page with a base element, so its relative addresses resolve
// against the page it came from; a page with its own base stays as stored.
export function withBaseHref(html: string, baseUrl: string): string {
  if (!baseUrl || /<base\b/i.test(html)) return html;
  const base = `<base href="${escapeHtml(baseUrl)}" />`;
  const head = /<head\b[^>]*>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + base + html.slice(head.index + head[0].length);
  const root = /<html\b[^>]*>/i.exec(html);
  if (root) {
    const at = root.index + root[0].length;
    return `${html.slice(0, at)}<head>${base}</head>${html.slice(at)}`;
  }
  return `<!doctype html><html><head>${base}</head><body>${html}</body></html>`;
}

export function loadArchiveViewer() {
  const modal = state.modal;
  if (modal?.kind !== "archive") return;
  const frame = document.querySelector<HTMLIFrameElement>("#archive-viewer-frame");
  if (frame) frame.srcdoc = withBaseHref(modal.html ?? "", modal.baseUrl ?? "");
}

export function setSecurityFormDisabled(disabled: boolean) {
  for (const control of document.querySelectorAll<HTMLButtonElement | HTMLInputElement>("#security-form button, #security-form input")) {
    control.disabled = disabled;
  }
}

// The open dialog drawn again even when its markup is what was drawn last:
// controls an operation changed in place (disabled, busy labels, typed
// passwords) go back to what the state says.
export function redrawModal() {
  state.renderedModal = "";
  renderApp();
}

// ---- the render entry ----

function unlockedLayout(sidebar: string, topbar: string, content: string, modal: string): string {
  return (
    `<div class="app-shell">${renderTitlebar()}${sidebar}<main class="main">${topbar}${content}</main></div>` +
    `<div id="modal-root">${modal}</div><div class="toast-stack" id="toast-stack"></div>`
  );
}

export function renderApp(keepSearchFocus = false) {
  const app = appRoot();
  if (!app) return;
  if (state.locked) {
    // Nothing of the library stays in the page while it is locked.
    state.modal = null;
    state.snapshot = emptySnapshot();
  }
  const search = keepSearchFocus ? document.querySelector<HTMLInputElement>("#global-search") : null;
  const caret = search?.selectionStart ?? null;

  const full = state.opening || state.locked || !app.querySelector(":scope > .app-shell .sidebar");
  const dialogWasOpen = openDialogPanel() !== null;
  if (!dialogWasOpen && state.modal && !state.locked) noteDialogOpening();
  let dialogRendered = false;
  if (full) {
    destroyVirtualizer();
    carried = null;
    state.renderedSidebar = state.renderedTopbar = state.renderedContent = state.renderedModal = "";
    if (state.opening) {
      app.innerHTML = renderOpening();
    } else if (state.locked) {
      app.innerHTML = `<div class="locked-shell">${renderTitlebar()}${renderLockScreen()}</div>`;
    } else {
      const sidebar = renderSidebar();
      const topbar = renderTopbar();
      const content = renderContent();
      const modal = renderModal();
      app.innerHTML = unlockedLayout(sidebar, topbar, content, modal);
      state.renderedSidebar = sidebar;
      state.renderedTopbar = topbar;
      state.renderedContent = content;
      state.renderedModal = modal;
      dialogRendered = true;
    }
  } else {
    const sidebar = renderSidebar();
    if (sidebar !== state.renderedSidebar) {
      replaceRegion(".sidebar", sidebar);
      state.renderedSidebar = sidebar;
    }
    const topbar = renderTopbar();
    if (topbar !== state.renderedTopbar) {
      const element = app.querySelector(".topbar");
      const next = parseElement(topbar);
      if (element && next) element.replaceWith(next);
      state.renderedTopbar = topbar;
    }
    const content = renderContent();
    if (content !== state.renderedContent) {
      destroyVirtualizer();
      replaceRegion(".content", content);
      state.renderedContent = content;
    }
    const modal = state.modal ? renderModal() : "";
    if (modal !== state.renderedModal) {
      const root = document.getElementById("modal-root");
      if (root) root.innerHTML = modal;
      state.renderedModal = modal;
      dialogRendered = true;
    }
  }

  void syncMaximizeButton();
  if (dialogWasOpen && !openDialogPanel()) {
    if (state.locked) forgetDialogOpener();
    else restoreFocusAfterDialog();
  }
  if (keepSearchFocus) {
    const box = document.querySelector<HTMLInputElement>("#global-search");
    if (box) {
      box.focus();
      if (caret !== null) box.setSelectionRange(caret, caret);
    }
  }
  mountVirtualizer();
  bindImageFallbacks();
  if (!state.locked && !state.opening) prepareSearchSoon();
  if (full || dialogRendered) loadArchiveViewer();
  if (dialogRendered && state.modal) {
    const selector = firstControlSelector();
    if (selector) setTimeout(() => document.querySelector<HTMLElement>(selector)?.focus(), 0);
  }
}
