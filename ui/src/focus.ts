// Keyboard focus across renders: an open dialog keeps it, as desktop dialogs
// do (Tab and Shift+Tab go round its own controls, and closing it gives the
// focus back to where it was), and a region drawn again gives it to the same
// control in its new markup.

const FOCUSABLE =
  'button, input:not([type="hidden"]), select, textarea, iframe, a[href], [tabindex]:not([tabindex="-1"])';

// What names a control across renders: its id, or the data-* attributes the
// views give it; null for a control that has none of them.
export function focusSelector(element: Element): string | null {
  if (element.id) return `#${CSS.escape(element.id)}`;
  for (const name of ["data-action", "data-nav", "data-filter", "data-view", "data-sort", "data-tag"]) {
    const value = element.getAttribute(name);
    if (value === null) continue;
    let selector = `[${name}="${CSS.escape(value)}"]`;
    for (const extra of ["data-id", "data-scope-id"]) {
      const more = element.getAttribute(extra);
      if (more !== null) selector += `[${extra}="${CSS.escape(more)}"]`;
    }
    return selector;
  }
  return null;
}

// The controls Tab reaches inside a root, in document order.
export function focusablesIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

export function openDialogPanel(): HTMLElement | null {
  return document.querySelector<HTMLElement>("#modal-root [data-modal-panel]");
}

// Tab with a dialog open: from its last control to its first and back, and
// from anywhere else (the page behind, or nothing) into it. True when the key
// was taken.
export function keepFocusInDialog(event: KeyboardEvent): boolean {
  const panel = openDialogPanel();
  if (!panel) return false;
  const controls = focusablesIn(panel);
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && panel.contains(active);
  const at = inside ? controls.indexOf(active as HTMLElement) : -1;
  let next: HTMLElement | undefined;
  if (at < 0) next = event.shiftKey ? controls.at(-1) : controls[0];
  else if (event.shiftKey && at === 0) next = controls.at(-1);
  else if (!event.shiftKey && at === controls.length - 1) next = controls[0];
  else return false;
  event.preventDefault();
  next?.focus();
  return true;
}

// The element that had the focus when a dialog opened, to give it back when
// the dialog closes (or its new self, when a render replaced it meanwhile).
let opener: { element: HTMLElement; selector: string | null } | null = null;

export function noteDialogOpening() {
  const active = document.activeElement;
  if (opener || !(active instanceof HTMLElement) || active === document.body || active.closest("#modal-root")) return;
  opener = { element: active, selector: focusSelector(active) };
}

export function restoreFocusAfterDialog() {
  const noted = opener;
  opener = null;
  if (!noted) return;
  const element = noted.element.isConnected
    ? noted.element
    : noted.selector
      ? document.querySelector<HTMLElement>(`#app ${noted.selector}`)
      : null;
  element?.focus({ preventScroll: true });
}

export function forgetDialogOpener() {
  opener = null;
}
