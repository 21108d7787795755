import { describe, expect, it } from "vitest";
import { apiFormProblem, importSummaryText, securityFormProblem, utcDate } from "./operations_settings";

describe("the app-lock form's own checks", () => {
  it.each([
    // configured, new, confirm, timeout, message
    [false, "longenough", "longenough", 0, "Choose a timeout between 1 and 1,440 minutes."],
    [false, "longenough", "longenough", 1441, "Choose a timeout between 1 and 1,440 minutes."],
    [false, "longenough", "longenough", 2.5, "Choose a timeout between 1 and 1,440 minutes."],
    [false, "longenough", "longenough", Number.NaN, "Choose a timeout between 1 and 1,440 minutes."],
    [false, "seven77", "seven77", 15, "Use a password with at least 8 characters."],
    [false, "", "", 15, "Use a password with at least 8 characters."],
    [false, "longenough", "different1", 15, "The new passwords do not match."],
    [true, "longenough", "different1", 15, "The new passwords do not match."],
    [false, "longenough", "longenough", 1, null],
    [false, "longenough", "longenough", 1440, null],
    // With a password set, a blank new one keeps it: only the timeout changes.
    [true, "", "", 30, null],
    [true, "", "typed only here", 30, null],
  ])("configured %j, %j / %j, %j minutes: %j", (configured, next, confirm, timeout, message) => {
    expect(securityFormProblem(configured, next, confirm, timeout)).toBe(message);
  });

  it("counts a password's length in UTF-16 code units, as the form does", () => {
    // Four emoji are eight code units.
    expect(securityFormProblem(false, "😀😀😀😀", "😀😀😀😀", 15)).toBeNull();
    expect(securityFormProblem(false, "😀😀😀", "😀😀😀", 15)).toBe("Use a password with at least 8 characters.");
  });
});

describe("the API form's own checks", () => {
  it.each([
    ["", 9876, "Enter an interface or host name."],
    ["localhost", 0, "Choose a port between 1 and 65,535."],
    ["localhost", 65536, "Choose a port between 1 and 65,535."],
    ["localhost", 80.5, "Choose a port between 1 and 65,535."],
    ["127.0.0.1", 1, null],
    ["localhost", 65535, null],
  ])("%j port %j: %j", (name, port, message) => {
    expect(apiFormProblem(name, port)).toBe(message);
  });
});

describe("the import summary", () => {
  it.each([
    [{ imported: 2, updated: 1, skipped: 0 }, "2 added, 1 updated."],
    [{ imported: 0, updated: 0, skipped: 3 }, "0 added, 0 updated, 3 skipped."],
  ])("summary %j reads %j", (summary, text) => {
    expect(importSummaryText(summary)).toBe(text);
  });
});

describe("utcDate", () => {
  it("is the UTC calendar day", () => {
    expect(utcDate(new Date("2026-03-01T23:30:00-05:00"))).toBe("2026-03-02");
  });
});
