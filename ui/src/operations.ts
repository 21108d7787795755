// What a click or a form does beyond the page: each operation calls its
// command, installs a snapshot answer only under the lock epoch it began in,
// then renders and says what happened in a toast.
import { closeCardMenus } from "./actions";
import { renderApp, showToast } from "./render";
import { acceptSnapshot } from "./lifecycle";
import { invoke, opener } from "./shell";
import { state } from "./state";
import { errorText } from "./text";
import type { LibrarySnapshot } from "./types";

function bookmarkById(id: string) {
  return state.snapshot.bookmarks.find((b) => b.id === id);
}

// The favourite or archived flag flipped; null leaves the other unchanged.
export async function toggleBookmarkFlag(id: string, flag: "favorite" | "archived") {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  try {
    const answer = await invoke<LibrarySnapshot>("update_bookmark_status", {
      id,
      favorite: flag === "favorite" ? !b.favorite : null,
      archived: flag === "archived" ? !b.archived : null,
    });
    if (!acceptSnapshot(answer, epoch)) return;
    closeCardMenus();
    renderApp();
  } catch (reason) {
    showToast("Could not update bookmark", errorText(reason), true);
  }
}

// The default browser, then the opening counted; a failed open is not counted.
export async function openBookmark(id: string) {
  const epoch = state.lockEpoch;
  const b = bookmarkById(id);
  if (!b) return;
  try {
    await opener.openUrl(b.url);
    const answer = await invoke<LibrarySnapshot>("record_bookmark_open", { id });
    if (!acceptSnapshot(answer, epoch)) return;
    renderApp();
  } catch (reason) {
    showToast("Could not open bookmark", errorText(reason), true);
  }
}

// The operations of the dialogs, the settings and the transfers; each takes
// the id of the bookmark, collection or saved query it acts on, or its form.
export async function confirmDeleteBookmark(_id: string) {}
export async function refreshBookmarkMetadata(_id: string) {}
export async function refreshSavedCopy(_id: string) {}
export async function saveOfflineCopy(_id: string) {}
export async function openSavedCopy(_id: string) {}
export async function exportSavedCopy(_id: string) {}
export async function shareBookmark(_id: string) {}
export async function copyBookmark(_id: string, _details: boolean) {}
export async function fetchBookmarkDetails() {}
export async function confirmDeleteCollection(_id: string) {}
export async function confirmDeleteSavedQuery(_id: string) {}
export async function removeAppLockPassword() {}
export async function chooseCsvImport() {}
export async function runCsvImport(_skipInvalid: boolean) {}
export async function exportAllCsv() {}
export async function exportSearchCsv() {}

export async function submitBookmarkForm(_form: HTMLFormElement) {}
export async function submitCollectionForm(_form: HTMLFormElement) {}
export async function submitSavedQueryForm(_form: HTMLFormElement) {}
export async function submitTagRenameForm(_form: HTMLFormElement) {}
export async function submitMoveSearchForm(_form: HTMLFormElement) {}
export async function submitStorageForm(_form: HTMLFormElement) {}
export async function submitSecurityForm(_form: HTMLFormElement) {}
export async function submitApiServerForm(_form: HTMLFormElement) {}
