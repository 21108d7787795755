// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { TOAST_MS } from "./state";
import { showToast } from "./status";

afterEach(() => {
  vi.useRealTimers();
});

describe("showToast", () => {
  it("adds a stack to the body where the page has none, and takes each toast away after its time", () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="app"><main class="lock-screen"></main></div>';
    showToast("Could not lock Orvik", "<b>busy</b>", true);
    vi.advanceTimersByTime(1000);
    showToast("Saved copy ready", "Garden · Raw HTML");
    const stack = document.body.lastElementChild!;
    expect(stack.id).toBe("toast-stack");
    expect([...stack.children].map((toast) => [toast.className, toast.innerHTML])).toEqual([
      ["toast error", "<strong>Could not lock Orvik</strong><span>&lt;b&gt;busy&lt;/b&gt;</span>"],
      ["toast", "<strong>Saved copy ready</strong><span>Garden · Raw HTML</span>"],
    ]);
    vi.advanceTimersByTime(TOAST_MS - 1000);
    expect(stack.children).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(stack.children).toHaveLength(0);
  });

  it("uses the library's stack when it is drawn", () => {
    document.body.innerHTML = '<div id="app"><div class="toast-stack" id="toast-stack"></div></div>';
    showToast("Link copied", "Garden");
    expect(document.querySelectorAll(".toast-stack")).toHaveLength(1);
    expect(document.querySelector("#app #toast-stack .toast")?.textContent).toBe("Link copiedGarden");
  });
});
