import { describe, expect, it } from "vitest";
import { normalizeEditorTag, parseEditorTags, tagSuggestions } from "./dialogs";

describe("the tag editor", () => {
  it.each([
    ["#Garden ", "garden"],
    ["  Tomato", "tomato"],
    ["##double", "#double"],
    ["#", ""],
    ["   ", ""],
  ])("keeps %j as %j", (typed, tag) => {
    expect(normalizeEditorTag(typed)).toBe(tag);
  });

  it.each([
    ['["a","b"]', ["a", "b"]],
    ['["a",3,null]', ["a"]],
    ["{}", []],
    ["not json", []],
    [undefined, []],
  ])("reads data-tags %j as %j", (text, tags) => {
    expect(parseEditorTags(text)).toEqual(tags);
  });

  const tags = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine"].map((name, i) => ({ name, count: 20 - i }));

  it("offers the seven most used tags not chosen, and no new tag, for an empty text", () => {
    const { candidates, create } = tagSuggestions("", ["two"], tags);
    expect(candidates.map((t) => t.name)).toEqual(["one", "three", "four", "five", "six", "seven", "eight"]);
    expect(create).toBe(false);
  });

  it.each([
    ["ONE", false],
    ["one ", false],
    ["two", false],
    ["Brand new", true],
  ])("typing %j offers a new tag: %j", (text, create) => {
    expect(tagSuggestions(text, ["two"], tags).create).toBe(create);
  });

  it("offers only matching tags", () => {
    expect(tagSuggestions("ei", [], tags).candidates.map((t) => t.name)).toEqual(["eight"]);
  });
});
