// The settings dialog: four tabs (app lock, API server, storage, import and
// export), drawn from the state; the operations write their status lines.
import { renderDialogFrame } from "./dialog_frame";
import { renderIcon, type IconName } from "./icons";
import { state } from "./state";
import { escapeHtml } from "./text";
import type { CsvImporter, CsvValidationReport } from "./types";

// How the page names the Raindrop bookmark service.
export const RAINDROP_LABEL = "Raindrop.io";
export const SHOWN_IMPORT_ERRORS = 8;

export function importerLabel(importer: CsvImporter | null): string {
  if (importer === "native") return "Orvik CSV";
  if (importer === "raindrop") return RAINDROP_LABEL;
  return "Choose a source";
}

const TABS: { id: string; label: string; icon: IconName; panel: string }[] = [
  { id: "security", label: "App lock", icon: "lock", panel: "App lock" },
  { id: "api", label: "API", icon: "server", panel: "API server" },
  { id: "storage", label: "Storage", icon: "folder", panel: "Data storage" },
  { id: "transfer", label: "Import / export", icon: "upload", panel: "Import and export" },
];

function openTab(): string {
  const tab = state.settingsTab;
  return tab === "api" || tab === "storage" || tab === "transfer" ? tab : "security";
}

function heading(icon: IconName, title: string, text: string): string {
  return `<div class="storage-heading">${renderIcon(icon)}<div><strong>${escapeHtml(title)}</strong><span>${escapeHtml(text)}</span></div></div>`;
}

export function securityButtonLabel(configured: boolean): string {
  return `${renderIcon("check")}${configured ? "Save app lock" : "Enable app lock"}`;
}

function securityPanel(): string {
  const c = state.securityStatus.passwordConfigured;
  const busy = state.securityUpdate !== null;
  const disabled = busy ? " disabled" : "";
  const password = (id: string, name: string, label: string, extra: string, autocomplete: string) =>
    `<label for="${id}">${label}</label><input id="${id}" class="input" type="password" name="${name}" autocomplete="${autocomplete}"${extra}${disabled} />`;
  const required = c ? "" : " required";
  let form = `<form id="security-form">`;
  form += heading(
    "lock",
    c ? "App lock is on" : "Protect Orvik with an app lock",
    c ? "Orvik requires your password after it locks." : "Add a password to keep the app private when you step away.",
  );
  if (c) form += `<div class="field">${password("security-current-password", "currentPassword", "Current password", " required", "current-password")}</div>`;
  form +=
    `<div class="field" style="margin-top: 14px">${password("security-new-password", "newPassword", c ? "New password" : "Password", ` minlength="8"${required}`, "new-password")}` +
    `<div class="field-hint">${c ? "Leave blank to keep your current password." : "Use at least 8 characters."}</div></div>` +
    `<div class="field" style="margin-top: 14px">${password("security-confirm-password", "confirmPassword", c ? "Confirm new password" : "Confirm password", ` minlength="8"${required}`, "new-password")}</div>` +
    `<div class="field" style="margin-top: 14px"><label for="security-timeout">Lock after inactivity</label>` +
    `<div class="timeout-input"><input id="security-timeout" class="input" type="number" name="timeoutMinutes" min="1" max="1440" step="1" value="${escapeHtml(state.securityStatus.timeoutMinutes)}" required${disabled} /><span>minutes</span></div>` +
    `<div class="field-hint">Keyboard, clicks, scrolling, and touch count as activity.</div></div>` +
    `<div id="security-status" class="fetch-status" aria-live="polite">${busy ? `<span class="spinner"></span>Saving app-lock settings…` : ""}</div>` +
    `<div class="modal-actions security-actions"><div class="actions-left">` +
    (c ? `<button type="button" class="btn btn-ghost btn-danger" data-action="remove-password"${disabled}>${renderIcon("trash")}Remove app lock</button>` : "") +
    `</div><div class="actions-right">` +
    (c ? `<button type="button" class="btn" data-action="lock-now"${state.locking || busy ? " disabled" : ""}>${renderIcon("lock")}Lock now</button>` : "") +
    `<button type="submit" id="save-security-button" class="btn btn-primary"${disabled}>${securityButtonLabel(c)}</button></div></div></form>`;
  return form;
}

function apiPanel(): string {
  const a = state.apiStatus;
  const applying = state.apiApplying;
  const state_text = a.running ? "Running now" : a.enabled ? "Configured, but not running" : "Off by default";
  const status = applying ? `<span class="spinner"></span>Applying API server settings…` : escapeHtml(a.error ?? "");
  return (
    `<form id="api-server-form">` +
    heading("server", "HTTP API server", "Connect scripts and other tools to the same Orvik library.") +
    `<label class="offline-copy-toggle api-enable-toggle" for="api-server-enabled"><span><strong>Enable API server</strong><small>${state_text}</small></span>` +
    `<input type="checkbox" id="api-server-enabled" name="enabled" role="switch"${a.enabled ? " checked" : ""}${applying ? " disabled" : ""} />` +
    `<span class="toggle-track" aria-hidden="true"><span class="toggle-thumb"></span></span></label>` +
    `<div class="api-address-grid">` +
    `<div class="field"><label for="api-server-interface">Bind interface</label><input id="api-server-interface" class="input" name="interface" placeholder="localhost" value="${escapeHtml(a.interface)}" required />` +
    `<div class="field-hint">Use localhost for access from this computer only.</div></div>` +
    `<div class="field"><label for="api-server-port">Port</label><input id="api-server-port" class="input" type="number" name="port" min="1" max="65535" step="1" value="${escapeHtml(a.port)}" required /></div></div>` +
    `<div class="api-endpoint"><span class="api-status-dot${a.running ? " running" : ""}"></span><div><strong>${a.running ? "Listening at" : "Endpoint"}</strong><code>${escapeHtml(a.url)}/api/v1</code></div></div>` +
    `<div class="api-warning">${renderIcon("lock")}<span>The API has no authentication. Keep it on <strong>localhost</strong> unless you trust every device and user on the network. Orvik's app lock still blocks library operations while locked.</span></div>` +
    `<div id="api-server-status" class="fetch-status${!applying && a.error ? " error" : ""}" aria-live="polite">${status}</div>` +
    `<div class="modal-actions"><div class="field-hint">JSON over HTTP · API version v1</div>` +
    `<button type="submit" id="save-api-server-button" class="btn btn-primary"${applying ? " disabled" : ""}>${renderIcon("check")}Save API settings</button></div>` +
    `</form>`
  );
}

export function storageButtonLabel(): string {
  return `${renderIcon("check")}Save storage location`;
}

function storagePanel(): string {
  const s = state.snapshot;
  return (
    `<form id="storage-form" class="storage-form">` +
    heading("folder", "Library storage", "Choose where Orvik keeps its SQLite database and saved page folders.") +
    `<div class="field"><label for="storage-directory">Folder</label><div class="storage-folder-row">` +
    `<input id="storage-directory" class="input" name="directory" value="${escapeHtml(s.dataDirectory)}" readonly />` +
    `<button type="button" class="btn" data-action="choose-storage-directory">Choose…</button></div></div>` +
    `<div class="field" style="margin-top: 14px"><label for="storage-file-name">File name</label>` +
    `<input id="storage-file-name" class="input" name="fileName" placeholder="orvik.sqlite3" value="${escapeHtml(s.dataFileName)}" />` +
    `<div class="field-hint">A .sqlite3 extension is added automatically. Changing this copies your current library and uses the new database from then on.</div></div>` +
    `<button type="submit" id="save-storage-button" class="btn storage-save-button">${storageButtonLabel()}</button>` +
    `<div id="storage-status" class="fetch-status"></div>` +
    `</form>`
  );
}

function formatNote(importer: CsvImporter): string {
  const text =
    importer === "native"
      ? `Orvik CSV or another <code>.csv</code> with a <code>url</code>, <code>link</code>, or <code>uri</code> column. Orvik also recognizes title, description, tags, collection, notes, image, favorite, archive, timestamps, and visit count fields.`
      : `A ${escapeHtml(RAINDROP_LABEL)} <code>.csv</code> export with title, excerpt, URL, created time, and favorite columns. Notes, tags, and cover images are imported when present; highlights and unknown columns are ignored.`;
  return `<div class="import-format"><strong>Accepted format</strong><span>${text}</span></div>`;
}

export function importSummaryTitle(report: CsvValidationReport): string {
  if (report.errorCount === 0) return "Ready to import";
  return `${report.errorCount} ${report.errorCount === 1 ? "error" : "errors"} found`;
}

export function importSummaryCounts(report: CsvValidationReport): string {
  const skipped = report.invalidRows > 0 ? ` · ${report.invalidRows} will be skipped` : "";
  return `${report.validRows} valid of ${report.totalRows} rows${skipped}`;
}

export function renderImportReport(report: CsvValidationReport, busy: boolean): string {
  const errors = report.errors.slice(0, SHOWN_IMPORT_ERRORS);
  const disabled = busy ? " disabled" : "";
  let markup =
    `<div class="import-validation ${report.errorCount > 0 ? "has-errors" : "is-valid"}" role="status">` +
    `<div class="import-validation-summary">${renderIcon(report.errorCount > 0 ? "close" : "check")}` +
    `<div><strong>${importSummaryTitle(report)}</strong><span>${importSummaryCounts(report)}</span></div></div>`;
  if (errors.length > 0) {
    markup +=
      `<ul class="import-errors">` +
      errors
        .map((e) => `<li><strong>${e.row === null || e.row === undefined ? "File" : `Row ${escapeHtml(e.row)}`}</strong><span>${escapeHtml(e.message)}</span></li>`)
        .join("") +
      `</ul>`;
  }
  if (report.errorCount > errors.length) markup += `<div class="field-hint">Showing the first ${SHOWN_IMPORT_ERRORS} errors.</div>`;
  markup += `<div class="import-validation-actions"><button type="button" class="btn" data-action="cancel-csv-import"${disabled}>Stop import</button>`;
  if (report.validRows > 0) {
    const label = busy ? `<span class="spinner spinner-light"></span>Importing…` : `${renderIcon("upload")}Import ${report.validRows} valid rows`;
    markup += `<button type="button" class="btn btn-primary" data-action="continue-csv-import"${disabled}>${label}</button>`;
  }
  return `${markup}</div></div>`;
}

function transferPanel(): string {
  const importer = state.csvImporter;
  const option = (value: CsvImporter) => {
    const selected = importer === value;
    return (
      `<button type="button" class="collection-option${selected ? " selected" : ""}" data-importer="${value}">` +
      `<span>${escapeHtml(importerLabel(value))}</span>${selected ? renderIcon("check", "option-check") : ""}</button>`
    );
  };
  let details = "";
  if (importer) {
    const fileButton = state.csvBusy
      ? `<span class="spinner spinner-light"></span>Validating…`
      : `${renderIcon("upload")}${importer === "native" ? "Import Orvik CSV" : `Import ${escapeHtml(RAINDROP_LABEL)} CSV`}`;
    details =
      `<div class="import-source-details">${formatNote(importer)}` +
      (state.csvReport
        ? renderImportReport(state.csvReport, state.csvBusy)
        : `<button type="button" class="btn btn-primary import-file-button" data-action="choose-csv-import"${state.csvBusy ? " disabled" : ""}>${fileButton}</button>`) +
      `</div>`;
  }
  return (
    heading("upload", "Import bookmarks", "Validate a CSV from Orvik or another supported service before changing your library.") +
    `<div class="field"><label id="import-source-label">Import from</label><div class="collection-picker import-source-picker">` +
    `<button type="button" class="collection-trigger" data-action="toggle-importer-picker" aria-labelledby="import-source-label" aria-haspopup="listbox" aria-expanded="false">` +
    `<span class="collection-choice">${renderIcon("download")}<span>${escapeHtml(importerLabel(importer))}</span></span>${renderIcon("chevron", "picker-chevron")}</button>` +
    `<div class="collection-options" id="import-source-options" role="listbox" hidden>${option("native")}${option("raindrop")}</div></div></div>` +
    details +
    `<div class="export-row"><div><strong>Export Orvik CSV</strong><span>Save a portable copy with bookmark metadata and organization.</span></div>` +
    `<button type="button" class="btn" data-action="export">${renderIcon("download")}Export CSV</button></div>`
  );
}

function foot(hint: string): string {
  return `<div class="modal-actions"><div class="field-hint">${hint}</div><button type="button" class="btn" data-action="close-modal">Done</button></div>`;
}

export function renderSettingsModal(): string {
  const tab = openTab();
  const s = state.snapshot;
  const tabs = TABS.map(
    (t) =>
      `<button type="button" class="settings-tab${t.id === tab ? " active" : ""}" role="tab" aria-selected="${t.id === tab}" data-action="settings-tab" data-tab="${t.id}">` +
      `${renderIcon(t.icon)}<span>${t.label}</span></button>`,
  ).join("");
  const panel = TABS.find((t) => t.id === tab)!;
  let inner: string;
  let after = "";
  if (tab === "api") inner = apiPanel();
  else if (tab === "storage") {
    inner = storagePanel();
    after = foot(
      `${s.bookmarks.length} bookmarks · ${s.collections.length} collections · format v${escapeHtml(s.version)}<br />Archives: ${escapeHtml(s.archiveDirectory)}`,
    );
  } else if (tab === "transfer") {
    inner = transferPanel();
    after = foot(`${s.bookmarks.length} bookmarks available to export`);
  } else inner = securityPanel();
  return renderDialogFrame({
    title: "Settings",
    subtitle: "Configure Orvik to fit the way you work.",
    panelClass: "modal-small settings-modal",
    content:
      `<div class="settings-tabs" role="tablist" aria-label="Settings sections">${tabs}</div>` +
      `<div class="modal-body settings-body"><section class="settings-panel" role="tabpanel" aria-label="${panel.panel}">${inner}${after}</section></div>`,
  });
}
