// What the page says without a render: the status lines and busy buttons of
// the dialogs, changed in place while an operation runs (the form keeps what
// was typed), and the toasts.
import { renderIcon } from "./icons";
import { TOAST_MS } from "./state";
import { escapeHtml } from "./text";

export const LIGHT_SPINNER = `<span class="spinner spinner-light"></span>`;

// While work runs (a spinner), on success (a check) or with an error's text alone.
export function setStatus(selector: string, kind: "busy" | "success" | "error", text: string) {
  const line = document.querySelector<HTMLElement>(selector);
  if (!line) return;
  line.className = kind === "busy" ? "fetch-status" : `fetch-status ${kind}`;
  line.innerHTML = kind === "busy" ? `<span class="spinner"></span>` : kind === "success" ? renderIcon("check") : "";
  line.append(text);
}

export function setButton(selector: string, disabled: boolean, markup: string) {
  const button = document.querySelector<HTMLButtonElement>(selector);
  if (!button) return;
  button.disabled = disabled;
  button.innerHTML = markup;
}

// The lock screen and the opening screen have no stack: one is added to the body.
export function showToast(title: string, text: string, isError = false) {
  let stack = document.getElementById("toast-stack");
  if (!stack) {
    stack = document.createElement("div");
    stack.className = "toast-stack";
    stack.id = "toast-stack";
    document.body.appendChild(stack);
  }
  const toast = document.createElement("div");
  toast.className = isError ? "toast error" : "toast";
  toast.innerHTML = `<strong>${escapeHtml(title)}</strong><span>${escapeHtml(text)}</span>`;
  stack.appendChild(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}
