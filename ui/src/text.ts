// Text helpers shared by every view: escaping for markup, safe image
// addresses, and the lower-casing and white space the native side uses.

// Every value put into markup passes through here, text and attributes alike.
export function escapeHtml(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#039;");
}

const IMAGE_SCHEMES = new Set(["http:", "https:", "data:"]);

// An image address as markup may carry it: absolute http, https or data only,
// escaped; anything else (javascript:, relative paths, garbage) is no image.
export function safeImageUrl(value: string | null | undefined): string {
  if (!value) return "";
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return "";
  }
  return IMAGE_SCHEMES.has(url.protocol) ? escapeHtml(value) : "";
}

// The Unicode White_Space set, which the native side trims and splits at.
// (JavaScript's \s differs: it holds U+FEFF and lacks U+0085.)
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
export const WHITE_SPACE_CLASS = `[${WHITE_SPACE}]`;
const EDGES = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");
const ONE = new RegExp(`^[${WHITE_SPACE}]$`);

export function isWhiteSpace(char: string): boolean {
  return ONE.test(char);
}

export function trimWhiteSpace(text: string): string {
  return text.replace(EDGES, "");
}

// Unicode's default full lower-casing, independent of the user's locale, the
// conversion the native side applies (ICU's root locale): "İ" becomes "i̇",
// a final "Σ" becomes "ς". Saved-text scores are keyed by terms lowered this
// way on both sides, so a locale-tailored mapping (Turkish "I" → "ı") would
// miss them.
export function lowerCase(text: string): string {
  return text.toLowerCase();
}

// The text of a rejection: native errors arrive as plain texts.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return "Something unexpected happened";
}
