import { describe, expect, it } from "vitest";
import { archiveTermsOf, evaluateQuery, parseQuery, tokenize, type QueryNode } from "./query";

// A tree as compact text: terms with their "-" and "#", and(l, r), or(l, r).
function show(node: QueryNode | null): string {
  if (!node) return "none";
  if (node.kind === "term") return `${node.excluded ? "-" : ""}${node.tag ? "#" : ""}${node.value}`;
  return `${node.kind}(${show(node.left)}, ${show(node.right)})`;
}

describe("parseQuery", () => {
  it.each([
    ["", "none"],
    ["   ", "none"],
    ["garden", "garden"],
    ["a b c", "and(and(a, b), c)"],
    ["a and b Or c", "or(and(a, b), c)"],
    ["a OR b c", "or(a, and(b, c))"],
    ["a AND (b OR c)", "and(a, or(b, c))"],
    ["(a b) OR c", "or(and(a, b), c)"],
    ["oR x", "none"],
    // Recovery: what cannot be read is dropped, never an error.
    ["()", "none"],
    ["AND", "none"],
    ["OR garden", "none"],
    [")", "none"],
    ["() a", "none"],
    ["garden AND", "garden"],
    ["garden OR", "garden"],
    ["(garden", "garden"],
    ["(a OR b", "or(a, b)"],
    ["a ) b", "a"],
    ["a () b", "a"],
    ["a AND AND b", "a"],
    ["a OR OR b", "a"],
    ["a OR (", "a"],
    // Exclusions and tags.
    ["-", "-"],
    ["#", "#"],
    ["-#", "-#"],
    ["-#garden", "-#garden"],
    ["##x", "##x"],
    ["--x", "--x"],
    ["#-x", "#-x"],
    ["rust -wasm", "and(rust, -wasm)"],
    ["(#rust)tutorial", "and(#rust, tutorial)"],
  ])("%j gives %s", (text, tree) => {
    expect(show(parseQuery(text))).toBe(tree);
  });

  it("keeps the tag and exclusion flags apart from the value", () => {
    expect(parseQuery("##x")).toEqual({ kind: "term", value: "#x", tag: true, excluded: false });
    expect(parseQuery("-#")).toEqual({ kind: "term", value: "#", tag: false, excluded: true });
  });

  it("separates at Unicode white space, as the native side does", () => {
    expect(tokenize("a\u0085b\u3000c\u00a0d")).toEqual(["a", "b", "c", "d"]);
    // U+FEFF is no white space: it stays inside its token.
    expect(tokenize("a\ufeffb")).toEqual(["a\ufeffb"]);
    expect(tokenize("(a)b")).toEqual(["(", "a", ")", "b"]);
  });
});

describe("evaluateQuery", () => {
  const scores: Record<string, number> = { a: 3, b: 2, z: 0 };
  const evaluate = (text: string) => evaluateQuery(parseQuery(text)!, (term) => scores[term.value] ?? 0);
  it.each([
    ["a b", 5],
    ["a z", 0],
    ["a OR z", 3],
    ["z OR b", 2],
    ["-z", 1],
    ["-a", 0],
    ["a -z", 4],
    ["a -b", 0],
  ])("%s scores %d", (text, score) => {
    expect(evaluate(text)).toBe(score);
  });

  it("evaluates both sides of an operator", () => {
    const seen: string[] = [];
    evaluateQuery(parseQuery("z a OR b")!, (term) => (seen.push(term.value), scores[term.value] ?? 0));
    expect(seen).toEqual(["z", "a", "b"]);
  });
});

describe("archiveTermsOf", () => {
  it.each([
    ["", []],
    ["Garden #plans -Weeds garden", ["garden", "weeds"]],
    ["ΟΔΟΣ İstanbul", ["\u03bf\u03b4\u03bf\u03c2", "i\u0307stanbul"]],
    ["#only", []],
    ["b OR (a b)", ["b", "a"]],
  ])("%j asks for %j", (text, terms) => {
    expect(archiveTermsOf(parseQuery(text))).toEqual(terms);
  });
});
