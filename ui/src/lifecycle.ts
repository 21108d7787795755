// The page's life: start-up, locking by hand and after idle time, unlocking,
// the reload after changes made through the local API and the background run
// of pending saved copies. Every lock and unlock raises the lock epoch, which
// acceptSnapshot (with the search state) checks before a copy is installed.
import { closeCardMenus } from "./card_menu";
import { prepareFormatters } from "./dates";
import { renderApp } from "./render";
import { acceptSnapshot, cancelSearch } from "./search";
import { invoke, listen } from "./shell";
import { API_CHANGE_DELAY_MS, emptySnapshot, isCurrentEpoch, resetFilters, state, timers } from "./state";
import { showToast } from "./status";
import { errorText } from "./text";
import type { ApiServerStatus, ArchiveMode, LibrarySnapshot, PendingArchive, SecurityStatus } from "./types";
import { archiveModeLabel } from "./views_list";
import { guardWindowClose, watchWindowResize } from "./window_controls";

export const API_CHANGED_EVENT = "orvik://api-library-changed";

// ---- the idle lock ----

function idleLockAllowed(): boolean {
  return state.securityStatus.passwordConfigured && !state.locked && !state.unlocking && !state.securityUpdate;
}

function timeoutMs(): number {
  return state.securityStatus.timeoutMinutes * 60_000;
}

export function cancelIdleLock() {
  clearTimeout(timers.idle);
  timers.idle = undefined;
}

export function armIdleLock() {
  cancelIdleLock();
  if (!idleLockAllowed()) return;
  const delay = Math.max(timeoutMs() - (Date.now() - state.lastActivity), 0);
  timers.idle = setTimeout(() => {
    timers.idle = undefined;
    checkIdleLock();
  }, delay);
}

export function noteActivity() {
  if (!idleLockAllowed()) return;
  state.lastActivity = Date.now();
  armIdleLock();
}

export function checkIdleLock() {
  if (!idleLockAllowed()) return;
  if (Date.now() - state.lastActivity < timeoutMs()) armIdleLock();
  else void lockNow();
}

// Empties the copy and the view as a lock does; sort and view stay.
function dropLibrary() {
  state.snapshot = emptySnapshot();
  state.modal = null;
  closeCardMenus();
  resetFilters();
  state.searchText = "";
  cancelSearch();
  clearTimeout(timers.archive);
  timers.archive = undefined;
  state.archiveRequest += 1;
  state.archiveScores = new Map();
  state.visibleMemo = null;
}

export async function lockNow() {
  if (!state.securityStatus.passwordConfigured || state.locked || state.locking || state.securityUpdate) return;
  state.locking = true;
  cancelIdleLock();
  renderApp();
  try {
    const status = await invoke<SecurityStatus>("lock_app");
    state.securityStatus = status;
    state.locked = status.locked === true;
    if (state.locked) state.lockEpoch += 1;
    dropLibrary();
    state.locking = false;
    if (state.locked) {
      renderApp();
    } else {
      // The password was removed elsewhere: nothing is locked, so the
      // library comes back instead of an empty one.
      await reloadSnapshot().catch((reason) => {
        renderApp();
        showToast("Could not open Orvik", errorText(reason), true);
      });
    }
  } catch (reason) {
    state.locking = false;
    renderApp();
    showToast("Could not lock Orvik", errorText(reason), true);
    state.lastActivity = Date.now();
    armIdleLock();
  } finally {
    state.locking = false;
  }
}

function focusUnlockField() {
  setTimeout(() => document.querySelector<HTMLInputElement>("#unlock-password")?.focus(), 0);
}

export async function submitUnlock(form: HTMLFormElement) {
  const field = form.elements.namedItem("password");
  const password = field instanceof HTMLInputElement ? field.value : "";
  if (password === "" || state.unlocking) return;
  state.unlocking = true;
  state.unlockError = "";
  cancelIdleLock();
  renderApp();
  try {
    const answer = await invoke<LibrarySnapshot>("unlock_app", { password });
    state.securityStatus = await invoke<SecurityStatus>("get_security_status");
    state.locked = false;
    state.lockEpoch += 1;
    state.snapshot = answer;
    state.lastActivity = Date.now();
    state.modal = null;
    state.unlocking = false;
    renderApp();
    armIdleLock();
    if (answer.pendingArchives.length > 0) void runPendingArchives();
  } catch (reason) {
    state.unlockError = errorText(reason);
    state.unlocking = false;
    renderApp();
    focusUnlockField();
  }
}

// ---- start-up ----

export async function reloadSnapshot() {
  const epoch = state.lockEpoch;
  const answer = await invoke<LibrarySnapshot>("get_snapshot");
  if (!acceptSnapshot(answer, epoch)) return;
  state.opening = false;
  renderApp();
  if (answer.pendingArchives.length > 0) void runPendingArchives();
}

// The two status answers come together. The library does not wait on the
// API status: when only that call fails, its error is still reported, but
// the library is shown rather than an empty window that looks like a lost one.
export async function loadInitialState() {
  const [security, api] = await Promise.allSettled([
    invoke<SecurityStatus>("get_security_status"),
    invoke<ApiServerStatus>("get_api_server_status"),
  ]);
  if (security.status === "rejected") throw security.reason;
  state.securityStatus = security.value;
  if (api.status === "fulfilled") state.apiStatus = api.value;
  state.locked = security.value.passwordConfigured && security.value.locked;
  state.opening = false;
  if (state.locked) {
    renderApp();
    focusUnlockField();
  } else {
    await reloadSnapshot();
    if (security.value.passwordConfigured) {
      state.lastActivity = Date.now();
      armIdleLock();
    }
  }
  if (api.status === "rejected") showToast("Could not open Orvik", errorText(api.reason), true);
}

export async function startApp() {
  setTimeout(prepareFormatters, 0);
  guardWindowClose();
  watchWindowResize();
  await listenForApiChanges();
  try {
    await loadInitialState();
  } catch (reason) {
    state.opening = false;
    renderApp();
    showToast("Could not open Orvik", errorText(reason), true);
  }
}

// ---- changes made through the local API ----

export function scheduleApiRefresh() {
  clearTimeout(timers.apiChange);
  timers.apiChange = setTimeout(() => {
    timers.apiChange = undefined;
    void refreshAfterApiChange();
  }, API_CHANGE_DELAY_MS);
}

export async function refreshAfterApiChange() {
  if (state.locked || state.opening) return;
  const epoch = state.lockEpoch;
  const before = state.snapshot;
  try {
    const answer = await invoke<LibrarySnapshot>("get_snapshot");
    // Another answer came in meanwhile: never put an older library back.
    if (state.snapshot !== before || !acceptSnapshot(answer, epoch)) return;
    if (!state.modal) renderApp(document.activeElement?.id === "global-search");
    if (answer.pendingArchives.length > 0) void runPendingArchives();
  } catch (reason) {
    if (!state.locked) console.error("Could not refresh Orvik after an API change", reason);
  }
}

export async function listenForApiChanges() {
  await listen(API_CHANGED_EVENT, scheduleApiRefresh).catch(() => undefined);
}

// ---- saved copies worked in the background ----

// The page's own queue runs, one after another: the native side answers a
// second caller at once with the queue as it stands, which would say nothing
// about the copy the caller watches.
let queueRun: Promise<void> = Promise.resolve();

export function runPendingArchives(watch?: { id: string; mode: ArchiveMode }): Promise<void> {
  const epoch = state.lockEpoch;
  const run = queueRun.then(() => workPendingArchives(epoch, watch));
  queueRun = run;
  return run;
}

// The watched entry when a run left it queued as it was before the run: the
// run tried it and its capture failed. An entry queued again meanwhile (a new
// time) is another request, not this one's outcome.
export function unfinishedCopy(before: PendingArchive | undefined, queue: readonly PendingArchive[]): PendingArchive | undefined {
  if (!before) return undefined;
  return queue.find((entry) => entry.id === before.id && entry.queuedAt === before.queuedAt);
}

async function workPendingArchives(epoch: number, watch?: { id: string; mode: ArchiveMode }) {
  // Locked while an earlier run went on: the unlock starts a run of its own.
  if (!isCurrentEpoch(epoch)) return;
  const watchedBefore = watch ? state.snapshot.pendingArchives.find((entry) => entry.id === watch.id) : undefined;
  try {
    const answer = await invoke<LibrarySnapshot>("process_pending_archives");
    if (!acceptSnapshot(answer, epoch)) return;
    // The run tried the watched entry and left it queued: its capture
    // failed. The card stops saying it is saving, and the user is told.
    const failed = unfinishedCopy(watchedBefore, answer.pendingArchives);
    for (const [id, queuedAt] of state.failedCopies) {
      if (!answer.pendingArchives.some((entry) => entry.id === id && entry.queuedAt === queuedAt)) state.failedCopies.delete(id);
    }
    if (failed) state.failedCopies.set(failed.id, failed.queuedAt);
    if (!state.modal) renderApp();
    if (!watch) return;
    const watched = answer.bookmarks.find((b) => b.id === watch.id);
    const title = watched?.title || "Bookmark";
    const label = archiveModeLabel(watch.mode);
    if (failed) {
      showToast("Could not save copy in background", `${title} · ${label} was not saved; Orvik tries again when it next starts.`, true);
    } else if (!answer.pendingArchives.some((entry) => entry.id === watch.id) && watched?.archive?.htmlAvailable) {
      // Ready only when the queue no longer holds it and its copy is on disk.
      showToast("Saved copy ready", `${title} · ${label}`);
    }
  } catch (reason) {
    if (watch && isCurrentEpoch(epoch)) showToast("Could not save copy in background", errorText(reason), true);
  }
}
