// The frame every dialog is drawn in (backdrop, panel and head) and the
// status line under a dialog's fields.
import { renderIcon } from "./icons";
import { escapeHtml } from "./text";

export type Frame = {
  title: string;
  subtitle: string;
  // Classes of the panel after "modal".
  panelClass?: string;
  panelTag?: "div" | "section";
  // The heading's id; the panel is a labelled dialog only when dialogRole holds.
  titleId?: string;
  dialogRole?: boolean;
  panelAttributes?: string;
  headActions?: string;
  closeLabel?: string;
  backdropClass?: string;
  // The body and the foot, as the dialog draws them.
  content: string;
};

export function closeButton(label?: string): string {
  const aria = label ? ` aria-label="${escapeHtml(label)}"` : "";
  return `<button type="button" class="close-btn" data-action="close-modal"${aria}>${renderIcon("close")}</button>`;
}

// The backdrop, the panel and its head; the caller gives body and foot.
export function renderDialogFrame(frame: Frame): string {
  const tag = frame.panelTag ?? "div";
  const id = frame.titleId ? ` id="${frame.titleId}"` : "";
  const role = frame.dialogRole && frame.titleId ? ` role="dialog" aria-modal="true" aria-labelledby="${frame.titleId}"` : "";
  const close = closeButton(frame.closeLabel);
  const actions = frame.headActions ? `<div class="modal-head-actions">${frame.headActions}${close}</div>` : close;
  return (
    `<div class="backdrop${frame.backdropClass ? ` ${frame.backdropClass}` : ""}">` +
    `<${tag} class="modal${frame.panelClass ? ` ${frame.panelClass}` : ""}"${role} data-modal-panel${frame.panelAttributes ?? ""}>` +
    `<div class="modal-head"><div><h2${id}>${escapeHtml(frame.title)}</h2><p>${escapeHtml(frame.subtitle)}</p></div>${actions}</div>` +
    frame.content +
    `</${tag}></div>`
  );
}

// A status line; kind "" while work runs or for a hint.
export function statusLine(id: string, text: string, kind: "" | "success" | "error" = "", extra = ""): string {
  return `<div id="${id}" class="fetch-status${kind ? ` ${kind}` : ""}"${extra}>${escapeHtml(text)}</div>`;
}
