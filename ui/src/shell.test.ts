import { afterEach, describe, expect, it, vi } from "vitest";
import { appWindow, dialog, handleLinkClick, invoke, notPlainJson, opener } from "./shell";

function installBridge<T extends (message: unknown) => Promise<unknown>>(postMessage: T): T {
  (globalThis as { window?: unknown }).window = { webkit: { messageHandlers: { orvik: { postMessage } } } };
  return postMessage;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("invoke", () => {
  it("sends the command name with its arguments and parses the JSON answer text", async () => {
    const post = vi.fn(async (_message: unknown) => '{"version":4,"bookmarks":[{"title":"caf\\u00e9 — \\u2028"}]}');
    installBridge(post);
    const answer = await invoke<{ version: number; bookmarks: { title: string }[] }>("save_collection", {
      draft: { name: "Reading", color: "#e87752" },
    });
    expect(post).toHaveBeenCalledWith({ cmd: "save_collection", args: { draft: { name: "Reading", color: "#e87752" } } });
    expect(answer.bookmarks[0].title).toBe("café — \u2028");
  });

  it("sends an empty argument object for a command without arguments and resolves null answers", async () => {
    const post = installBridge(vi.fn(async (_message: unknown) => "null"));
    await expect(invoke("record_bookmark_open", {})).resolves.toBeNull();
    await invoke("get_snapshot");
    expect(post).toHaveBeenLastCalledWith({ cmd: "get_snapshot", args: {} });
  });

  it.each([
    ["an Error from the shell", new Error("STORAGE_FILE_EXISTS: /home/a/orvik.sqlite3"), "STORAGE_FILE_EXISTS: /home/a/orvik.sqlite3"],
    ["a plain text", "Orvik is locked", "Orvik is locked"],
    ["an error-like object", { message: "Command nope not found" }, "Command nope not found"],
  ])("rejects with the plain native text for %s", async (_label, reason, text) => {
    installBridge(async () => {
      throw reason;
    });
    await expect(invoke("get_snapshot")).rejects.toBe(text);
  });

  it("rejects an answer that is not a JSON text instead of resolving undefined", async () => {
    installBridge(async () => undefined);
    await expect(invoke("get_snapshot")).rejects.toBe("The Orvik shell gave no answer");
  });

  it("rejects when the page has no shell", async () => {
    await expect(invoke("get_snapshot")).rejects.toBe("The Orvik shell is not available");
  });
});

describe("arguments that are not plain JSON", () => {
  it.each([
    ["a function", { draft: { url: "x", title: () => "t" } }, "arguments.draft.title is a function"],
    ["a Symbol", { id: Symbol("x") }, "arguments.id is a Symbol"],
    ["a BigInt", { port: 1n }, "arguments.port is a BigInt"],
    ["NaN", { timeoutMinutes: Number.NaN }, "arguments.timeoutMinutes is NaN"],
    ["a Date", { when: new Date(0) }, "arguments.when is not a plain object"],
    ["a Map", { ids: new Map() }, "arguments.ids is not a plain object"],
    ["a hole in a list", { ids: ["a", undefined] }, "arguments.ids[1] is undefined"],
    ["a Symbol key", { [Symbol("k")]: 1 }, "arguments has a Symbol key"],
  ])("are refused before sending: %s", async (_label, args, fault) => {
    const post = installBridge(vi.fn(async (_message: unknown) => "null"));
    expect(notPlainJson(args)).toBe(fault);
    await expect(invoke("save_bookmark", args as Record<string, unknown>)).rejects.toBe(
      `The call save_bookmark was not sent: its ${fault}, and only plain JSON can reach Orvik`,
    );
    expect(post).not.toHaveBeenCalled();
  });

  it("refuses a value that refers to itself, and passes one met twice", async () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(notPlainJson({ loop })).toBe("arguments.loop.self refers to itself");
    const shared = { a: 1 };
    expect(notPlainJson({ x: shared, y: [shared, shared] })).toBeNull();
  });

  it("sends plain JSON as JSON reads it: undefined members left out", async () => {
    const post = installBridge(vi.fn(async (_message: unknown) => "null"));
    await invoke("save_bookmark", { draft: { url: "x", id: undefined, tags: [], nested: Object.create(null) } });
    expect(post).toHaveBeenCalledWith({ cmd: "save_bookmark", args: { draft: { url: "x", tags: [], nested: {} } } });
  });
});

describe("shell operations", () => {
  it("travel as operations, never as commands", async () => {
    const post = installBridge(vi.fn(async (_message: unknown) => "true"));
    await expect(appWindow.isMaximized()).resolves.toBe(true);
    await dialog.message("Delete?", { title: "Delete bookmark", kind: "warning", buttons: "OkCancel" });
    await opener.openUrl("https://example.com/");
    expect(post.mock.calls.map((call) => call[0])).toEqual([
      { op: "window.is_maximized", args: {} },
      { op: "dialog.message", args: { message: "Delete?", title: "Delete bookmark", kind: "warning", buttons: "OkCancel" } },
      { op: "opener.open_url", args: { url: "https://example.com/" } },
    ]);
  });
});

describe("link clicks", () => {
  function click(href: string, target: string, init: Partial<MouseEvent> = {}) {
    const anchor = { href, target, closest: () => anchor };
    const event = {
      defaultPrevented: false,
      button: 0,
      metaKey: false,
      altKey: false,
      ctrlKey: false,
      shiftKey: false,
      target: anchor,
      preventDefault: vi.fn(),
      ...init,
    };
    return { event, handled: handleLinkClick(event as unknown as MouseEvent) };
  }

  it.each([
    ["https in a new window", "https://example.com/a", "_blank", {}, true],
    ["mailto in a new window", "mailto:me@example.com", "_blank", {}, true],
    ["http with Ctrl", "http://example.com/", "", { ctrlKey: true }, true],
    ["tel with Shift", "tel:+4912345", "", { shiftKey: true }, true],
    ["javascript in a new window", "javascript:alert(1)", "_blank", {}, false],
    ["file in a new window", "file:///etc/passwd", "_blank", {}, false],
    ["a plain click", "https://example.com/", "", {}, false],
    ["with Alt held", "https://example.com/", "_blank", { altKey: true }, false],
    ["with Meta held", "https://example.com/", "_blank", { metaKey: true }, false],
    ["the middle button", "https://example.com/", "_blank", { button: 1 }, false],
    ["already handled by the page", "https://example.com/", "_blank", { defaultPrevented: true }, false],
  ])("%s", (_label, href, target, init, opens) => {
    const post = installBridge(vi.fn(async (_message: unknown) => "null"));
    const { event, handled } = click(href, target, init as Partial<MouseEvent>);
    expect(handled).toBe(opens);
    expect(event.preventDefault).toHaveBeenCalledTimes(opens ? 1 : 0);
    expect(post).toHaveBeenCalledTimes(opens ? 1 : 0);
  });
});
