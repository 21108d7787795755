import { describe, expect, it } from "vitest";
import { unfinishedCopy } from "./lifecycle";
import type { PendingArchive } from "./types";

const entry = (id: string, queuedAt: string): PendingArchive => ({ id, mode: "html", queuedAt });

describe("unfinishedCopy", () => {
  const watched = entry("b1", "2024-05-01T10:00:00Z");
  it.each([
    ["still queued as before the run: its capture failed", watched, [entry("b0", "t"), watched], watched],
    ["gone from the queue: saved", watched, [entry("b0", "t")], undefined],
    ["queued again meanwhile: a new request, not this run's outcome", watched, [entry("b1", "2024-05-01T10:00:05Z")], undefined],
    ["nothing was queued before the run", undefined, [watched], undefined],
  ])("%s", (_case, before, queue, expected) => {
    expect(unfinishedCopy(before, queue)).toEqual(expected);
  });
});
