import { describe, expect, it } from "vitest";
import { isPlainCssColor, safeCssColor } from "./colors";
import { errorText, escapeHtml, lowerCase, safeImageUrl, trimWhiteSpace } from "./text";

describe("escapeHtml", () => {
  it.each([
    [undefined, ""],
    [null, ""],
    ["", ""],
    ['<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["Tom & Jerry's", "Tom &amp; Jerry&#039;s"],
    ["&lt;", "&amp;lt;"],
    [42, "42"],
  ])("%j gives %j", (value, text) => {
    expect(escapeHtml(value)).toBe(text);
  });
});

describe("safeImageUrl", () => {
  it.each([
    ["", ""],
    [null, ""],
    ["https://example.com/a.png", "https://example.com/a.png"],
    ["http://example.com/a.png?x=1&y=2", "http://example.com/a.png?x=1&amp;y=2"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ['https://example.com/"onerror="alert(1)', "https://example.com/&quot;onerror=&quot;alert(1)"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["/relative/path.png", ""],
    ["images/a.png", ""],
    ["file:///etc/passwd", ""],
    ["vbscript:x", ""],
  ])("%j gives %j", (value, text) => {
    expect(safeImageUrl(value)).toBe(text);
  });
});

describe("lowerCase", () => {
  // Unicode's default full mapping, as ICU's root locale lowers on the native
  // side: the saved-text scores are keyed by terms lowered the same way.
  it.each([
    ["İstanbul", "i\u0307stanbul"],
    ["ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"],
    // A final sigma in context, a lone one not.
    ["ΣΑΣ ΟΔΟΣ.", "\u03c3\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c2."],
    ["Σ", "σ"],
    ["ẞ", "ß"],
    ["ǅ", "ǆ"],
    ["\u212a", "k"],
    ["I", "i"],
    ["ÀÉÎ", "àéî"],
  ])("%j gives %j", (text, lower) => {
    expect(lowerCase(text)).toBe(lower);
  });
});

describe("trimWhiteSpace", () => {
  it("trims the Unicode White_Space set and nothing else", () => {
    expect(trimWhiteSpace("\u0085\u3000 a b\u2029")).toBe("a b");
    expect(trimWhiteSpace("\ufeffa")).toBe("\ufeffa");
  });
});

describe("errorText", () => {
  it.each([
    ["Orvik is locked", "Orvik is locked"],
    [new Error("boom"), "boom"],
    [{ message: "not an error" }, "Something unexpected happened"],
    [undefined, "Something unexpected happened"],
  ])("%j gives %j", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe("collection colours", () => {
  it.each([
    ["#e87752", true],
    ["#ABC", true],
    ["#abcd", true],
    ["#12345678", true],
    ["rgb(10, 20, 30)", true],
    ["rgba(10,20,30,0.5)", true],
    ["hsl(120deg 50% 40% / 0.5)", true],
    ["RebeccaPurple", true],
    ["red", true],
    ["#12345", false],
    ["red; background: url(javascript:alert(1))", false],
    ["url(https://example.com/x.png)", false],
    ["rgb(1,2,3); color: red", false],
    ["expression(alert(1))", false],
    ["notacolour", false],
    ["", false],
  ])("%j is plain: %s", (color, plain) => {
    expect(isPlainCssColor(color)).toBe(plain);
    expect(safeCssColor(color)).toBe(plain ? color : "#e87752");
  });
});
