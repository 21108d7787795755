// The page's modules import one way: none imports, directly or through
// others, a module that imports it back. The state is at the bottom, then
// the search and the views, the render entry, the code that changes the
// state, and the event handlers, which main.ts wires together.
import ts from "typescript";
import { describe, expect, it } from "vitest";

type Graph = Map<string, string[]>;

const sources = import.meta.glob<string>("./*.ts", { query: "?raw", import: "default", eager: true });

// Module name → the modules of this folder it imports (type-only imports and
// re-exports included: they tie the modules as much for a reader).
function importGraph(files: Record<string, string>): Graph {
  const graph: Graph = new Map();
  for (const [path, text] of Object.entries(files)) {
    const imported = ts
      .preProcessFile(text, true, true)
      .importedFiles.map((file) => file.fileName)
      .filter((name) => name.startsWith("./") && !name.endsWith(".css"))
      .map((name) => name.slice(2).replace(/\.ts$/, ""));
    graph.set(path.replace(/^\.\//, "").replace(/\.ts$/, ""), [...new Set(imported)]);
  }
  return graph;
}

// Each set of modules that reach one another, as one path round it
// ("a → b → a"); empty when the imports run one way.
function circles(graph: Graph): string[] {
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const found: string[] = [];
  const visit = (module: string) => {
    order.set(module, order.size);
    low.set(module, order.get(module)!);
    stack.push(module);
    for (const next of graph.get(module) ?? []) {
      if (!graph.has(next)) continue;
      if (!order.has(next)) {
        visit(next);
        low.set(module, Math.min(low.get(module)!, low.get(next)!));
      } else if (stack.includes(next)) {
        low.set(module, Math.min(low.get(module)!, order.get(next)!));
      }
    }
    if (low.get(module) !== order.get(module)) return;
    const members = new Set(stack.splice(stack.indexOf(module)));
    if (members.size > 1 || graph.get(module)!.includes(module)) found.push(pathRound(graph, module, members));
  };
  for (const module of [...graph.keys()].sort()) if (!order.has(module)) visit(module);
  return found;
}

// The shortest way from a module back to itself inside its circle, and every
// module of the circle when that way leaves some out.
function pathRound(graph: Graph, start: string, members: Set<string>): string {
  const previous = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const module = queue.shift()!;
    for (const next of graph.get(module) ?? []) {
      if (!members.has(next) || previous.has(next)) continue;
      previous.set(next, module);
      if (next === start) queue.length = 0;
      else queue.push(next);
    }
  }
  const path = [start];
  for (let at = previous.get(start)!; at !== start; at = previous.get(at)!) path.unshift(at);
  const round = [start, ...path].join(" → ");
  return path.length < members.size ? `${round} (the circle: ${[...members].sort().join(", ")})` : round;
}

describe("the page's imports", () => {
  it("run one way: no module imports one that imports it back", () => {
    const graph = importGraph(sources);
    // The files were read and their imports found.
    expect(graph.size).toBeGreaterThan(20);
    expect(graph.get("search")).toContain("state");
    expect(circles(graph)).toEqual([]);
  });

  it.each([
    ["one way", { a: 'import { b } from "./b";', b: 'import type { C } from "./c";', c: "" }, []],
    ["two modules", { a: 'import { b } from "./b";', b: 'import { a } from "./a";' }, ["a → b → a"]],
    [
      "a circle wider than its shortest way round",
      { a: 'import "./b";', b: 'import "./a"; import "./c";', c: 'import "./a";' },
      ["a → b → a (the circle: a, b, c)"],
    ],
    [
      "through others, by type and re-export",
      { a: 'import { b } from "./b";', b: 'export { c } from "./c";', c: 'import type { A } from "./a";' },
      ["a → b → c → a"],
    ],
    ["a module importing itself", { a: 'import "./a.ts";' }, ["a → a"]],
    [
      "two separate circles, each named once",
      { a: 'import "./b";', b: 'import "./a";', c: 'import "./d"; import "./e";', d: 'import "./c";', e: "" },
      ["a → b → a", "c → d → c"],
    ],
    ["packages and the stylesheet are not modules of the page", { a: 'import "./style.css"; import QRCode from "qrcode";' }, []],
  ])("are checked: %s", (_case, modules, expected) => {
    const files = Object.fromEntries(Object.entries(modules).map(([name, text]) => [`./${name}.ts`, text]));
    expect(circles(importGraph(files))).toEqual(expected);
  });
});
