import { describe, expect, it } from "vitest";
import { columnsFor, estimatedRowHeight, layoutRows, rowAtOffset, rowsForBand, spacerHeights } from "./virtualizer";

describe("columnsFor", () => {
  it.each([
    ["grid", 900, 275, 18, 3],
    ["grid", 568, 275, 18, 2],
    ["grid", 567, 275, 18, 1],
    ["grid", 560, 245, 18, 2],
    ["grid", 100, 275, 18, 1],
    ["grid", 0, 275, 18, 1],
    ["list", 2000, 275, 9, 1],
  ])("%s at %d px (least %d, gap %d): %d", (view, width, min, gap, columns) => {
    expect(columnsFor(view, width, min, gap)).toBe(columns);
  });
});

describe("layoutRows", () => {
  it("sums estimated rows and the gaps between them", () => {
    expect(layoutRows(1000, 3, new Map(), estimatedRowHeight("grid"), 18).total).toBe(136_254);
    expect(layoutRows(1000, 1, new Map(), estimatedRowHeight("list"), 9).total).toBe(148_991);
    expect(layoutRows(0, 3, new Map(), 390, 18)).toEqual({ starts: [], total: 0 });
    expect(layoutRows(1, 3, new Map(), 390, 18)).toEqual({ starts: [0], total: 390 });
  });

  it("uses measured heights where it has them", () => {
    const { starts, total } = layoutRows(7, 3, new Map([[1, 391]]), 390, 18);
    expect(starts).toEqual([0, 408, 817]);
    expect(total).toBe(390 + 18 + 391 + 18 + 390);
  });
});

describe("rowAtOffset", () => {
  const starts = [0, 408, 816, 1224];
  it.each([
    [-50, 0],
    [0, 0],
    [407, 0],
    [408, 1],
    [1200, 2],
    [1224, 3],
    [99_999, 3],
  ])("offset %d is row %d", (offset, row) => {
    expect(rowAtOffset(starts, offset)).toBe(row);
  });
  it("is 0 without rows", () => {
    expect(rowAtOffset([], 100)).toBe(0);
  });
});

describe("the drawn window", () => {
  const { starts, total } = layoutRows(1000, 3, new Map(), 390, 18);

  it("draws rows 0 to 2 for a host 200 px below the top of a 700 px scroll box", () => {
    expect(rowsForBand(starts, total, -200, 500)).toEqual({ start: 0, end: 3 });
  });

  it("draws rows 10 to 15 scrolled by 5,000 px, with spacers that add up to the total", () => {
    const { start, end } = rowsForBand(starts, total, 4800, 5500);
    expect({ start, end }).toEqual({ start: 10, end: 16 });
    const spacers = spacerHeights(starts, total, 18, start, end);
    expect(spacers).toEqual({ top: 4080, bottom: 129_744 });
    expect(spacers.top + (6 * 390 + 5 * 18) + spacers.bottom).toBe(total);
  });

  it("draws the last rows at the end with no bottom spacer", () => {
    const { start, end } = rowsForBand(starts, total, total - 700, total);
    expect(end).toBe(334);
    expect(spacerHeights(starts, total, 18, start, end).bottom).toBe(0);
  });
});
