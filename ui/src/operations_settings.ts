// The operations of the settings dialog (storage location, app lock, API
// server, CSV import) and the CSV exports.
import { armIdleLock, cancelIdleLock } from "./lifecycle";
import { redrawModal, renderApp, setSecurityFormDisabled } from "./render";
import { acceptSnapshot, visibleBookmarks } from "./search";
import { RAINDROP_LABEL, securityButtonLabel, storageButtonLabel } from "./settings";
import { dialog, invoke, type OpenDialogOptions, type SaveDialogOptions } from "./shell";
import { isCurrentEpoch, state } from "./state";
import { setButton, setStatus, showToast } from "./status";
import { errorText, trimWhiteSpace } from "./text";
import type { ApiServerStatus, CsvImporter, CsvValidationReport, LibrarySnapshot, SecurityStatus } from "./types";

export const STORAGE_FILE_EXISTS = "STORAGE_FILE_EXISTS:";
const CSV_FILTERS = [{ name: "CSV files", extensions: ["csv"] }];

function field(form: HTMLFormElement, name: string): string {
  const element = form.elements.namedItem(name);
  return element instanceof HTMLInputElement ? element.value : "";
}

// A shell dialog that fails leaves the page as it was, without a message.
export async function chooseSavePath(options: SaveDialogOptions): Promise<string | null> {
  const path = await dialog.save(options).catch(() => null);
  return typeof path === "string" && path !== "" ? path : null;
}

async function chooseOpenPath(options: OpenDialogOptions): Promise<string | null> {
  const path = await dialog.open(options).catch(() => null);
  return typeof path === "string" && path !== "" ? path : null;
}

export function confirmWarning(title: string, message: string): Promise<boolean> {
  return dialog
    .message(message, { title, kind: "warning", buttons: "OkCancel" })
    .then((ok) => ok === true)
    .catch(() => false);
}

// ---- storage ----

export async function submitStorageForm(form: HTMLFormElement) {
  const epoch = state.lockEpoch;
  const directory = field(form, "directory");
  const fileName = field(form, "fileName");
  setButton("#save-storage-button", true, `<span class="spinner"></span>Saving…`);
  try {
    let answer: LibrarySnapshot;
    try {
      answer = await invoke<LibrarySnapshot>("configure_storage", { directory, fileName, overwrite: false });
    } catch (reason) {
      const text = errorText(reason);
      if (!text.startsWith(STORAGE_FILE_EXISTS)) throw reason;
      if (!(await confirmWarning("Replace storage file?", text.slice(STORAGE_FILE_EXISTS.length)))) return;
      answer = await invoke<LibrarySnapshot>("configure_storage", { directory, fileName, overwrite: true });
    }
    if (!acceptSnapshot(answer, epoch)) return;
    setStatus("#storage-status", "success", `Orvik is now saving to ${answer.dataPath}`);
    const name = document.querySelector<HTMLInputElement>("#storage-file-name");
    if (name) name.value = answer.dataFileName;
    showToast("Storage location updated", answer.dataPath);
  } catch (reason) {
    // Refused because the app locked meanwhile: dropped like any late answer.
    if (!isCurrentEpoch(epoch)) return;
    const text = errorText(reason);
    setStatus("#storage-status", "error", text);
    showToast("Could not update storage", text, true);
  } finally {
    setButton("#save-storage-button", false, storageButtonLabel());
  }
}

// ---- app lock ----

// The page's own checks of the app-lock form, after the form's constraints;
// the first failure's message, or null when the form may be sent.
export function securityFormProblem(configured: boolean, newPassword: string, confirmPassword: string, timeoutMinutes: number): string | null {
  if (!Number.isInteger(timeoutMinutes) || timeoutMinutes < 1 || timeoutMinutes > 1440) return "Choose a timeout between 1 and 1,440 minutes.";
  if (!configured && newPassword.length < 8) return "Use a password with at least 8 characters.";
  if (newPassword !== "" && newPassword !== confirmPassword) return "The new passwords do not match.";
  return null;
}

function securityFailed(reason: unknown, label: boolean) {
  state.securityUpdate = null;
  setSecurityFormDisabled(false);
  setStatus("#security-status", "error", errorText(reason));
  if (label) setButton("#save-security-button", false, securityButtonLabel(state.securityStatus.passwordConfigured));
  state.lastActivity = Date.now();
  armIdleLock();
  // The open dialog keeps what was typed.
  if (!state.modal) renderApp();
}

export async function submitSecurityForm(form: HTMLFormElement) {
  if (state.securityUpdate) return;
  const epoch = state.lockEpoch;
  const currentPassword = field(form, "currentPassword") || undefined;
  const newPassword = field(form, "newPassword");
  const confirmPassword = field(form, "confirmPassword");
  const timeoutMinutes = Number(field(form, "timeoutMinutes"));
  const problem = securityFormProblem(state.securityStatus.passwordConfigured, newPassword, confirmPassword, timeoutMinutes);
  if (problem) {
    setStatus("#security-status", "error", problem);
    return;
  }
  state.securityUpdate = "updating";
  cancelIdleLock();
  setSecurityFormDisabled(true);
  setButton("#save-security-button", true, `<span class="spinner"></span>Saving app-lock settings…`);
  setStatus("#security-status", "busy", "Saving app-lock settings…");
  try {
    const status = await invoke<SecurityStatus>("configure_security", {
      currentPassword,
      newPassword: newPassword || undefined,
      timeoutMinutes,
      removePassword: false,
    });
    if (!isCurrentEpoch(epoch)) {
      state.securityUpdate = null;
      return;
    }
    state.securityStatus = status;
    state.locked = status.locked === true;
    state.securityUpdate = null;
    state.lastActivity = Date.now();
    armIdleLock();
    redrawModal();
    if (status.passwordConfigured) showToast("App lock enabled", "Orvik will lock after inactivity.");
    else showToast("App-lock settings saved", "Orvik remains unlocked until you add a password.");
  } catch (reason) {
    securityFailed(reason, true);
  }
}

export async function removeAppLockPassword() {
  if (!state.securityStatus.passwordConfigured || state.securityUpdate) return;
  const epoch = state.lockEpoch;
  const currentPassword = document.querySelector<HTMLInputElement>("#security-current-password")?.value ?? "";
  if (currentPassword === "") {
    setStatus("#security-status", "error", "Enter your current Orvik password first.");
    return;
  }
  if (!(await confirmWarning("Remove app lock", "Remove the password and disable Orvik's app lock?"))) return;
  state.securityUpdate = "updating";
  cancelIdleLock();
  setSecurityFormDisabled(true);
  setStatus("#security-status", "busy", "Removing app lock…");
  try {
    const status = await invoke<SecurityStatus>("configure_security", {
      currentPassword,
      timeoutMinutes: state.securityStatus.timeoutMinutes,
      removePassword: true,
    });
    if (!isCurrentEpoch(epoch)) {
      state.securityUpdate = null;
      return;
    }
    state.securityStatus = status;
    state.locked = false;
    state.securityUpdate = null;
    cancelIdleLock();
    state.lastActivity = Date.now();
    redrawModal();
    showToast("App lock removed", "Orvik will no longer ask for a password.");
  } catch (reason) {
    securityFailed(reason, false);
  }
}

// ---- the API server ----

export function apiFormProblem(interfaceName: string, port: number): string | null {
  if (interfaceName === "") return "Enter an interface or host name.";
  if (!Number.isInteger(port) || port < 1 || port > 65535) return "Choose a port between 1 and 65,535.";
  return null;
}

export async function submitApiServerForm(form: HTMLFormElement) {
  if (state.apiApplying) return;
  const enabled = (form.elements.namedItem("enabled") as HTMLInputElement | null)?.checked === true;
  const interfaceName = trimWhiteSpace(field(form, "interface"));
  const port = Number(field(form, "port"));
  const problem = apiFormProblem(interfaceName, port);
  if (problem) {
    setStatus("#api-server-status", "error", problem);
    return;
  }
  state.apiApplying = true;
  renderApp();
  try {
    const status = await invoke<ApiServerStatus>("configure_api_server", { enabled, interface: interfaceName, port });
    state.apiStatus = status;
    state.apiApplying = false;
    renderApp();
    if (status.running) showToast("API server enabled", `Listening at ${status.url}`);
    else showToast("API server disabled", "Orvik is no longer accepting HTTP API requests.");
  } catch (reason) {
    const fresh = await invoke<ApiServerStatus>("get_api_server_status").catch(() => state.apiStatus);
    state.apiStatus = { ...fresh, error: errorText(reason) };
    state.apiApplying = false;
    renderApp();
  }
}

// ---- CSV ----

function settingsOpen(): boolean {
  return state.modal?.kind === "settings";
}

export function importDialogTitle(importer: CsvImporter): string {
  return importer === "raindrop" ? `Import ${RAINDROP_LABEL} bookmarks` : "Import Orvik bookmarks";
}

export function importSummaryText(summary: { imported: number; updated: number; skipped: number }): string {
  const base = `${summary.imported} added, ${summary.updated} updated`;
  return summary.skipped > 0 ? `${base}, ${summary.skipped} skipped.` : `${base}.`;
}

export async function chooseCsvImport() {
  const importer = state.csvImporter;
  if (!importer || state.csvBusy) return;
  const epoch = state.lockEpoch;
  const path = await chooseOpenPath({ title: importDialogTitle(importer), multiple: false, directory: false, filters: CSV_FILTERS });
  if (!path) return;
  state.csvImportPath = path;
  state.csvReport = null;
  state.csvBusy = true;
  renderApp();
  try {
    const report = await invoke<CsvValidationReport>("validate_csv_import", { path, importer });
    if (state.lockEpoch !== epoch) return;
    state.csvReport = report;
    if (report.errorCount === 0) {
      state.csvBusy = false;
      await runCsvImport(false);
    }
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not validate CSV", errorText(reason), true);
  } finally {
    state.csvBusy = false;
    if (state.lockEpoch === epoch && settingsOpen()) renderApp();
  }
}

export async function runCsvImport(skipInvalid: boolean) {
  const importer = state.csvImporter;
  const path = state.csvImportPath;
  if (!importer || !path || state.csvBusy) return;
  const epoch = state.lockEpoch;
  state.csvBusy = true;
  renderApp();
  try {
    const summary = await invoke<{ imported: number; updated: number; skipped: number }>("import_csv", { path, importer, skipInvalid });
    const answer = await invoke<LibrarySnapshot>("get_snapshot");
    if (acceptSnapshot(answer, epoch)) {
      state.csvImportPath = "";
      state.csvReport = null;
      renderApp();
      showToast("Import complete", importSummaryText(summary));
    }
  } catch (reason) {
    if (!isCurrentEpoch(epoch)) return;
    showToast("Could not import CSV", errorText(reason), true);
  } finally {
    state.csvBusy = false;
    if (state.lockEpoch === epoch && settingsOpen()) renderApp();
  }
}

// Today's date in UTC as yyyy-mm-dd, for the default file names.
export function utcDate(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export async function exportAllCsv() {
  const path = await chooseSavePath({ title: "Export Orvik bookmarks", defaultPath: `orvik-bookmarks-${utcDate()}.csv`, filters: CSV_FILTERS });
  if (!path) return;
  try {
    const n = await invoke<number>("export_csv", { path });
    showToast("Export complete", `${n} bookmarks saved to CSV.`);
  } catch (reason) {
    showToast("Could not export CSV", errorText(reason), true);
  }
}

export async function exportSearchCsv() {
  if (trimWhiteSpace(state.viewState.query) === "") return;
  // The list the user sees when asking, in its order.
  const bookmarkIds = visibleBookmarks().map((b) => b.id);
  if (bookmarkIds.length === 0) return;
  const path = await chooseSavePath({
    title: "Export Orvik search results",
    defaultPath: `orvik-search-results-${utcDate()}.csv`,
    filters: CSV_FILTERS,
  });
  if (!path) return;
  try {
    const n = await invoke<number>("export_csv_selection", { path, bookmarkIds });
    showToast("Search results exported", `${n} ${n === 1 ? "bookmark" : "bookmarks"} saved to CSV.`);
  } catch (reason) {
    showToast("Could not export search results", errorText(reason), true);
  }
}
