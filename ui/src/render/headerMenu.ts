// The header menu opens, closes and updates its check marks in place: no render, so the
// fade and slide transitions of its "open" class can play.
import { CHECK_MARK } from "../overlays";
import { state } from "../state";
import { rootElement } from "./root";

function find(selector: string): HTMLElement | null {
  return rootElement().querySelector<HTMLElement>(selector);
}

/** Opens or closes the menu and its theme list as the state says. */
export function applyHeaderMenu(): void {
  find("[data-menu-main]")?.classList.toggle("open", state.menuOpen);
  find("[data-menu-sub]")?.classList.toggle("open", state.themeSubmenuOpen);
}

export function updateAutostartCheck(): void {
  const check = find('[data-menu-action="autostart"] .check');
  if (check) check.textContent = state.autostartOn ? CHECK_MARK : "";
}

export function updateThemeChecks(): void {
  const items = rootElement().querySelectorAll<HTMLElement>('[data-menu-action="set-theme"]');
  for (const item of items) {
    const check = item.querySelector(".check");
    if (check) check.textContent = item.dataset.theme === state.theme ? CHECK_MARK : "";
  }
}
