import { describe, expect, it } from "vitest";
import { formatDateTime, formatFilterDate, localDateKey, relativeDate } from "./dates";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const now = new Date(2024, 5, 15, 12, 0, 0).getTime();
const ago = (ms: number) => new Date(now - ms).toISOString();

describe("relativeDate", () => {
  it.each([
    ["a minute ago", ago(60_000), "Today"],
    ["23 hours ago, on the previous calendar day", ago(23 * HOUR), "Today"],
    ["24 hours ago", ago(DAY), "Yesterday"],
    ["two days ago", ago(2 * DAY), "2 days ago"],
    ["six days and 23 hours ago", ago(7 * DAY - HOUR), "6 days ago"],
    ["in the future", ago(-5 * DAY), "Today"],
  ])("%s", (_label, text, shown) => {
    expect(relativeDate(text, now)).toBe(shown);
  });

  it("gives a short date from seven days on, with the year only when it differs", () => {
    const sameYear = relativeDate(ago(7 * DAY), now);
    expect(sameYear).toBe(new Date(now - 7 * DAY).toLocaleDateString(undefined, { day: "numeric", month: "short" }));
    expect(sameYear).not.toMatch(/2024/);
    expect(relativeDate("2019-03-04T10:00:00+00:00", now)).toMatch(/2019/);
  });

  it("shows a text that is no date as it is", () => {
    expect(relativeDate("not a date", now)).toBe("not a date");
  });
});

describe("localDateKey", () => {
  it.each([
    [new Date(2024, 2, 1, 0, 0, 1).toISOString(), "2024-03-01"],
    [new Date(2024, 2, 1, 23, 59, 59).toISOString(), "2024-03-01"],
    [new Date(2024, 11, 31, 12).toISOString(), "2024-12-31"],
    ["nonsense", ""],
    ["", ""],
  ])("%s gives %j", (text, key) => {
    expect(localDateKey(text)).toBe(key);
  });
});

describe("formatDateTime", () => {
  it.each([
    [null, "Not available"],
    ["", "Not available"],
    ["soon", "soon"],
  ])("%j gives %j", (text, shown) => {
    expect(formatDateTime(text)).toBe(shown);
  });

  it("gives the medium date and short time", () => {
    const text = "2024-03-01T10:20:00+00:00";
    expect(formatDateTime(text)).toBe(new Date(text).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }));
  });
});

describe("formatFilterDate", () => {
  it.each([
    ["2024-03-01", new Date(2024, 2, 1).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" })],
    ["2024-00-01", "2024-00-01"],
    ["2024-03", "2024-03"],
    ["0000-03-01", "0000-03-01"],
    ["garbage", "garbage"],
  ])("%j gives %j", (text, shown) => {
    expect(formatFilterDate(text)).toBe(shown);
  });
});
