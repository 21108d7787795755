// The card's action menu, opened and closed in place: the list is not drawn
// again, so it keeps its scroll offset and its loaded images.
import { state } from "./state";
import { renderCardMenu } from "./views_list";

export function closeCardMenus() {
  for (const menu of document.querySelectorAll(".card-menu")) {
    menu.querySelector(":scope > .context-menu")?.remove();
    menu.querySelector('[data-action="menu"]')?.setAttribute("aria-expanded", "false");
    menu.closest(".bookmark-card")?.classList.remove("menu-open");
  }
  state.openMenuId = null;
}

export function toggleCardMenu(id: string) {
  const target = state.openMenuId === id ? null : id;
  closeCardMenus();
  state.openMenuId = target;
  if (target === null) return;
  const b = state.snapshot.bookmarks.find((item) => item.id === target);
  const button = Array.from(document.querySelectorAll<HTMLElement>('.card-menu [data-action="menu"]')).find(
    (item) => item.dataset.id === target,
  );
  if (!b || !button) return;
  button.setAttribute("aria-expanded", "true");
  button.closest(".bookmark-card")?.classList.add("menu-open");
  button.parentElement?.insertAdjacentHTML("beforeend", renderCardMenu(b));
}
