// The keyboard's highlight: one task row of the shown page, marked with the class "hl". Kept in
// the state by task id, so that it survives renders and refreshes while its task is shown.
import { state } from "../state";
import { rootElement } from "./root";

function activeRows(): HTMLElement[] {
  return [
    ...rootElement().querySelectorAll<HTMLElement>(
      `section.page[data-page="${state.tab}"] .task-row[data-id]:not(.input-row)`,
    ),
  ];
}

/** The ids of the shown page's task rows, top to bottom. */
export function shownTaskIds(): string[] {
  return activeRows().map((row) => row.getAttribute("data-id") ?? "");
}

/** Marks the highlighted row (none when its task is not on the shown page) and brings it into view. */
export function applyHighlight(): void {
  for (const row of rootElement().querySelectorAll(".task-row.hl")) row.classList.remove("hl");
  if (state.highlightedTaskId === null) return;
  const row = activeRows().find((r) => r.getAttribute("data-id") === state.highlightedTaskId);
  if (!row) return;
  row.classList.add("hl");
  row.scrollIntoView({ block: "nearest" });
}
