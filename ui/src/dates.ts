// Dates as the views show them, in the user's locale and time zone.

const DAY_MS = 86_400_000;

// Building a formatter is costly; the list formats a date on every card.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let format = formatters.get(key);
  if (!format) formatters.set(key, (format = new Intl.DateTimeFormat(undefined, options)));
  return format;
}

// Made ahead, while the page waits for its first answers: the first
// formatter of a page costs tens of milliseconds.
export function prepareFormatters() {
  formatter({ day: "numeric", month: "short" });
  formatter({ day: "numeric", month: "short", year: "numeric" });
}

function parseInstant(text: string | null | undefined): number {
  if (!text) return Number.NaN;
  return Date.parse(text);
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

// The local calendar date of an instant as yyyy-mm-dd, the form date inputs
// give, so that keys compare as text; empty when the text is no date.
export function localDateKey(text: string | null | undefined): string {
  const time = parseInstant(text);
  if (Number.isNaN(time)) return "";
  const date = new Date(time);
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

// "Today", "Yesterday", "{n} days ago", else a short date; days are 24-hour
// periods counted back from now. A time in the future is "Today", never a
// negative count; a text that is no date is shown as it is.
export function relativeDate(text: string, now: number = Date.now()): string {
  const time = parseInstant(text);
  if (Number.isNaN(time)) return text;
  const days = Math.floor((now - time) / DAY_MS);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days} days ago`;
  const date = new Date(time);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return formatter(sameYear ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" }).format(date);
}

// The details dialog's times: medium date and short time.
export function formatDateTime(text: string | null | undefined): string {
  if (!text) return "Not available";
  const time = parseInstant(text);
  if (Number.isNaN(time)) return text;
  return formatter({ dateStyle: "medium", timeStyle: "short" }).format(new Date(time));
}

// A date filter's yyyy-mm-dd as a local calendar day; shown as typed when a
// part is missing or zero.
export function formatFilterDate(text: string): string {
  const [year, month, day] = text.split("-").map((part) => Number(part));
  if (!year || !month || !day) return text;
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  return formatter({ day: "numeric", month: "short", year: "numeric" }).format(date);
}
