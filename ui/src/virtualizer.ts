// The bookmark list draws only the rows of cards near the visible part of the
// content region; two spacers keep the list's full height, and rows it has
// drawn are measured so that estimated heights give way to real ones.

export const OVERSCAN_PX = 700;
export const ESTIMATED_GRID_ROW_PX = 390;
export const ESTIMATED_LIST_ROW_PX = 140;
export const FALLBACK_GRID_MIN_PX = 275;
export const FALLBACK_ROW_GAP_PX = 0;
export const MEASUREMENT_TOLERANCE_PX = 0.5;

// ---- the arithmetic, apart from the document ----

// As many columns of the least card width as fit with their gaps, at least
// one: the same count the grid's auto-fill lays out on the same width.
export function columnsFor(view: string, hostWidth: number, minWidth: number, gap: number): number {
  if (view === "list") return 1;
  return Math.max(1, Math.floor((hostWidth + gap) / (minWidth + gap)));
}

export function estimatedRowHeight(view: string): number {
  return view === "grid" ? ESTIMATED_GRID_ROW_PX : ESTIMATED_LIST_ROW_PX;
}

// The top of each row and the height of them all, gaps between rows only.
export function layoutRows(
  itemCount: number,
  columns: number,
  heights: ReadonlyMap<number, number>,
  estimate: number,
  gap: number,
): { starts: number[]; total: number } {
  const rows = Math.ceil(itemCount / columns);
  const starts = new Array<number>(rows);
  let total = 0;
  for (let row = 0; row < rows; row++) {
    starts[row] = total;
    total += heights.get(row) ?? estimate;
    if (row < rows - 1) total += gap;
  }
  return { starts, total };
}

// The last row starting at or above the offset; 0 before the second row.
export function rowAtOffset(starts: readonly number[], offset: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (starts[middle] <= offset) low = middle;
    else high = middle - 1;
  }
  return Math.max(0, low);
}

// The rows to draw for a band of the host (in host coordinates): from the
// overscan above it to the overscan below it; end excluded.
export function rowsForBand(starts: readonly number[], total: number, top: number, bottom: number) {
  const start = rowAtOffset(starts, Math.max(0, top - OVERSCAN_PX));
  const end = Math.min(starts.length, rowAtOffset(starts, Math.min(total, bottom + OVERSCAN_PX)) + 1);
  return { start, end };
}

// Top spacer, drawn rows and bottom spacer add up to the total height.
export function spacerHeights(starts: readonly number[], total: number, gap: number, start: number, end: number) {
  const top = starts[start] ?? 0;
  const bottom = end < starts.length ? Math.max(0, total - (starts[end] - gap)) : 0;
  return { top, bottom };
}

// ---- the list on a host element ----

export type VirtualizerOptions<T> = {
  scrollElement: HTMLElement;
  hostElement: HTMLElement;
  items: readonly T[];
  view: string;
  renderItem: (item: T) => string;
  // The id a card of the item carries in data-id.
  keyOf: (item: T) => string;
  onRendered: () => void;
};

function cssPixels(element: Element, property: string, fallback: number): number {
  const value = Number.parseFloat(getComputedStyle(element).getPropertyValue(property));
  return Number.isFinite(value) ? value : fallback;
}

export class BookmarkVirtualizer<T> {
  readonly scrollElement: HTMLElement;
  readonly hostElement: HTMLElement;
  readonly items: readonly T[];
  readonly view: string;
  private readonly renderItem: (item: T) => string;
  private readonly keyOf: (item: T) => string;
  private readonly onRendered: () => void;
  private rowHeights = new Map<number, number>();
  private resizeObserver: ResizeObserver;
  private resizeSeen = false;
  columns = 1;
  rowStarts: number[] = [];
  totalHeight = 0;
  renderedStart = -1;
  renderedEnd = -1;
  private animationFrame: number | null = null;
  private measurementFrame: number | null = null;
  destroyed = false;

  private readonly handleViewportChange = () => this.scheduleUpdate();
  // The host's --bookmark-grid-min and --bookmark-row-gap, read again only
  // when sizes change: reading them forces the page's style to be computed.
  private styleRead: { min: number; gap: number } | null = null;

  private readonly handleResize = () => {
    this.styleRead = null;
    this.rowHeights.clear();
    this.renderedStart = -1;
    this.renderedEnd = -1;
    this.scheduleUpdate();
  };

  constructor(options: VirtualizerOptions<T>) {
    this.scrollElement = options.scrollElement;
    this.hostElement = options.hostElement;
    this.items = options.items;
    this.view = options.view;
    this.renderItem = options.renderItem;
    this.keyOf = options.keyOf;
    this.onRendered = options.onRendered;
    // The observer reports the size it starts with once; only changes count.
    this.resizeObserver = new ResizeObserver(() => {
      if (this.resizeSeen) this.handleResize();
      this.resizeSeen = true;
    });
    this.scrollElement.addEventListener("scroll", this.handleViewportChange, { passive: true });
    window.addEventListener("resize", this.handleResize, { passive: true });
    this.resizeObserver.observe(this.scrollElement);
    this.update();
  }

  destroy() {
    this.destroyed = true;
    this.scrollElement.removeEventListener("scroll", this.handleViewportChange);
    window.removeEventListener("resize", this.handleResize);
    this.resizeObserver.disconnect();
    if (this.animationFrame !== null) cancelAnimationFrame(this.animationFrame);
    if (this.measurementFrame !== null) cancelAnimationFrame(this.measurementFrame);
    this.animationFrame = null;
    this.measurementFrame = null;
  }

  refresh() {
    this.scheduleUpdate();
  }

  scheduleUpdate() {
    if (this.destroyed || this.animationFrame !== null) return;
    this.animationFrame = requestAnimationFrame(() => {
      this.animationFrame = null;
      this.update();
    });
  }

  private hostStyle(): { min: number; gap: number } {
    this.styleRead ??= {
      min: cssPixels(this.hostElement, "--bookmark-grid-min", FALLBACK_GRID_MIN_PX),
      gap: cssPixels(this.hostElement, "--bookmark-row-gap", FALLBACK_ROW_GAP_PX),
    };
    return this.styleRead;
  }

  columnCount(): number {
    if (this.view === "list") return 1;
    return columnsFor(this.view, this.hostElement.clientWidth, this.hostStyle().min, this.rowGap());
  }

  rowGap(): number {
    return this.hostStyle().gap;
  }

  estimatedRowHeight(): number {
    return estimatedRowHeight(this.view);
  }

  rebuildRowStarts() {
    const layout = layoutRows(this.items.length, this.columns, this.rowHeights, this.estimatedRowHeight(), this.rowGap());
    this.rowStarts = layout.starts;
    this.totalHeight = layout.total;
  }

  rowAtOffset(offset: number): number {
    return rowAtOffset(this.rowStarts, offset);
  }

  update() {
    if (this.destroyed || !this.hostElement.isConnected) return;
    const columns = this.columnCount();
    if (columns !== this.columns) {
      this.columns = columns;
      this.rowHeights.clear();
      this.renderedStart = -1;
      this.renderedEnd = -1;
    }
    this.rebuildRowStarts();
    if (this.rowStarts.length === 0) {
      this.hostElement.replaceChildren();
      return;
    }
    const scrollBox = this.scrollElement.getBoundingClientRect();
    const hostBox = this.hostElement.getBoundingClientRect();
    const { start, end } = rowsForBand(this.rowStarts, this.totalHeight, scrollBox.top - hostBox.top, scrollBox.bottom - hostBox.top);
    if (start !== this.renderedStart || end !== this.renderedEnd) this.renderWindow(start, end);
    else this.updateSpacers(start, end);
  }

  // Draws rows start (included) to end (excluded). Cards that stay keep their
  // elements, where they are (and their loaded images); leaving cards are
  // recycled as elements for arriving ones; only arriving cards are parsed.
  renderWindow(start: number, end: number) {
    const first = start * this.columns;
    const last = Math.min(this.items.length, end * this.columns);
    const listClass = this.view === "grid" ? "bookmark-grid" : "bookmark-list";
    let list = this.hostElement.querySelector<HTMLElement>(":scope > .bookmark-virtual-window");
    if (!list || this.hostElement.children.length !== 3) {
      this.hostElement.innerHTML =
        `<div class="bookmark-virtual-spacer" data-virtual-spacer="top" aria-hidden="true"></div>` +
        `<div class="${listClass} bookmark-virtual-window"></div>` +
        `<div class="bookmark-virtual-spacer" data-virtual-spacer="bottom" aria-hidden="true"></div>`;
      list = this.hostElement.querySelector<HTMLElement>(":scope > .bookmark-virtual-window")!;
    }

    // Read before any card is moved or recycled, either of which drops it.
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && list.contains(active) ? active : null;
    const focusedId = focused?.closest<HTMLElement>(".bookmark-card")?.dataset.id;

    const inUse = new Map<string, HTMLElement>();
    for (const card of list.querySelectorAll<HTMLElement>(":scope > .bookmark-card[data-id]")) {
      if (!inUse.has(card.dataset.id ?? "")) inUse.set(card.dataset.id ?? "", card);
    }
    const wanted: (HTMLElement | T)[] = [];
    let markup = "";
    for (let i = first; i < last; i++) {
      const item = this.items[i];
      const kept = inUse.get(this.keyOf(item));
      if (kept) {
        inUse.delete(this.keyOf(item));
        wanted.push(kept);
      } else {
        wanted.push(item);
        markup += this.renderItem(item);
      }
    }
    const spare = [...inUse.values()];
    const template = document.createElement("template");
    template.innerHTML = markup;
    const arriving = Array.from(template.content.children) as HTMLElement[];

    let arrived = 0;
    const cards = wanted.map((entry) => {
      if (entry instanceof HTMLElement) return entry;
      const card = arriving[arrived++];
      const recycled = spare.pop();
      if (!recycled) return card;
      for (const name of recycled.getAttributeNames()) recycled.removeAttribute(name);
      for (const attribute of Array.from(card.attributes)) recycled.setAttribute(attribute.name, attribute.value);
      recycled.replaceChildren(...card.childNodes);
      return recycled;
    });
    // Into their order, moving only what is out of place.
    for (let i = 0; i < cards.length; i++) {
      const at = list.children[i] ?? null;
      if (at !== cards[i]) list.insertBefore(cards[i], at);
    }
    while (list.children.length > cards.length) list.lastElementChild!.remove();
    // Moving an element drops its focus; a card that left (or was recycled
    // for another bookmark) hands it to the scroll element, so the keys go on
    // scrolling the list instead of leaving the page.
    if (focused) {
      const kept = focused.isConnected && focused.closest<HTMLElement>(".bookmark-card")?.dataset.id === focusedId;
      if (!kept) this.scrollElement.focus({ preventScroll: true });
      else if (document.activeElement !== focused) focused.focus({ preventScroll: true });
    }

    this.renderedStart = start;
    this.renderedEnd = end;
    this.updateSpacers(start, end);
    this.onRendered();
    if (this.measurementFrame !== null) cancelAnimationFrame(this.measurementFrame);
    this.measurementFrame = requestAnimationFrame(() => {
      this.measurementFrame = null;
      this.measureRows(start);
    });
  }

  updateSpacers(start: number, end: number) {
    const { top, bottom } = spacerHeights(this.rowStarts, this.totalHeight, this.rowGap(), start, end);
    const spacers = this.hostElement.querySelectorAll<HTMLElement>(":scope > .bookmark-virtual-spacer");
    if (spacers.length < 2) return;
    spacers[0].style.height = `${top}px`;
    spacers[1].style.height = `${bottom}px`;
  }

  measureRows(start: number) {
    if (this.destroyed || !this.hostElement.isConnected) return;
    const list = this.hostElement.querySelector(":scope > .bookmark-virtual-window");
    if (!list) return;
    const measured = new Map<number, number>();
    let index = 0;
    for (const child of list.children) {
      if (!child.classList.contains("bookmark-card")) continue;
      const row = start + Math.floor(index / this.columns);
      measured.set(row, Math.max(measured.get(row) ?? 0, child.getBoundingClientRect().height));
      index++;
    }
    let changed = false;
    for (const [row, height] of measured) {
      if (height > 0 && Math.abs(height - (this.rowHeights.get(row) ?? 0)) > MEASUREMENT_TOLERANCE_PX) {
        this.rowHeights.set(row, height);
        changed = true;
      }
    }
    if (changed) this.scheduleUpdate();
  }
}
