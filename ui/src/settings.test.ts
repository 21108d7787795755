import { describe, expect, it } from "vitest";
import { importSummaryCounts, importSummaryTitle, renderImportReport } from "./settings";
import type { CsvValidationReport } from "./types";

function report(fields: Partial<CsvValidationReport>): CsvValidationReport {
  return { totalRows: 0, validRows: 0, invalidRows: 0, errorCount: 0, errors: [], ...fields };
}

describe("the CSV validation report", () => {
  it.each([
    [report({ totalRows: 4, validRows: 4 }), "Ready to import", "4 valid of 4 rows"],
    [report({ totalRows: 5, validRows: 4, invalidRows: 1, errorCount: 1 }), "1 error found", "4 valid of 5 rows · 1 will be skipped"],
    [report({ totalRows: 5, validRows: 3, invalidRows: 2, errorCount: 2 }), "2 errors found", "3 valid of 5 rows · 2 will be skipped"],
  ])("%j reads %j and %j", (r, title, counts) => {
    expect(importSummaryTitle(r)).toBe(title);
    expect(importSummaryCounts(r)).toBe(counts);
  });

  it("draws at most 8 errors, says so, and offers only Stop when nothing is valid", () => {
    const errors = Array.from({ length: 100 }, (_, i) => ({ row: i + 2, message: `bad <row> ${i}` }));
    const markup = renderImportReport(report({ totalRows: 150, invalidRows: 150, errorCount: 150, errors }), false);
    expect(markup.match(/<li>/g)).toHaveLength(8);
    expect(markup).toContain("Showing the first 8 errors.");
    expect(markup).toContain("bad &lt;row&gt; 0");
    expect(markup).not.toContain("continue-csv-import");
    const fileError = renderImportReport(report({ errorCount: 1, errors: [{ row: null, message: "No url column" }] }), false);
    expect(fileError).toContain("<strong>File</strong>");
    expect(fileError).not.toContain("Showing the first");
  });

  it("offers the valid rows and shows the import running", () => {
    const r = report({ totalRows: 5, validRows: 3, invalidRows: 2, errorCount: 2, errors: [{ row: 2, message: "x" }, { row: 4, message: "y" }] });
    expect(renderImportReport(r, false)).toContain("Import 3 valid rows");
    const busy = renderImportReport(r, true);
    expect(busy).toContain("Importing…");
    expect(busy.match(/ disabled/g)).toHaveLength(2);
  });
});
