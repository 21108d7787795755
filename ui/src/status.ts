// Status lines and busy buttons of the dialogs, changed in place while an
// operation runs, without a render (the form keeps what was typed).
import { renderIcon } from "./icons";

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
