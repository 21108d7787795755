// The window's own controls: the title bar's minimise, maximise and close
// buttons (the window has no system decorations) and the close guard while
// an app-lock change is being saved.
import { appWindow, dialog } from "./shell";
import { RESIZE_DELAY_MS, state, timers } from "./state";
import { showToast } from "./status";
import { errorText } from "./text";
import { maximizeIcon, maximizeLabel } from "./views_frame";

export function updateMaximizeButton() {
  const button = document.querySelector<HTMLElement>('[data-window-action="maximize"]');
  if (!button) return;
  const label = maximizeLabel();
  button.title = label;
  button.setAttribute("aria-label", label);
  button.innerHTML = maximizeIcon();
}

export async function syncMaximizeButton() {
  const request = ++state.maximizeRequest;
  try {
    const maximized = await appWindow.isMaximized();
    if (request !== state.maximizeRequest) return;
    state.windowMaximized = maximized === true;
    updateMaximizeButton();
  } catch {
    // The button keeps its last state.
  }
}

export function watchWindowResize() {
  appWindow
    .onResized(() => {
      clearTimeout(timers.resize);
      timers.resize = setTimeout(() => void syncMaximizeButton(), RESIZE_DELAY_MS);
    })
    .catch(() => undefined);
}

export async function runWindowAction(action: string) {
  try {
    if (action === "minimize") await appWindow.minimize();
    else if (action === "maximize") {
      await appWindow.toggleMaximize();
      await syncMaximizeButton();
    } else if (action === "close") await appWindow.close();
  } catch (reason) {
    showToast("Window action unavailable", errorText(reason), true);
  }
}

// While an app-lock change is being saved, closing asks first.
export function guardWindowClose() {
  appWindow
    .onCloseRequested(async (event) => {
      if (!state.securityUpdate || state.closeConfirmed) return;
      event.preventDefault();
      if (state.closePromptOpen) return;
      state.closePromptOpen = true;
      try {
        const ok = await dialog.message(
          "The app-lock update is still in progress. Closing now may leave the new setting unsaved. Close Orvik anyway?",
          { title: "The app-lock update in progress", kind: "warning", buttons: "OkCancel" },
        );
        if (ok) {
          state.closeConfirmed = true;
          await appWindow.destroy();
        }
      } catch (reason) {
        showToast("Could not close Orvik", errorText(reason), true);
      } finally {
        state.closePromptOpen = false;
      }
    })
    .catch(() => undefined);
}
