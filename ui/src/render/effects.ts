// What a full render leaves to do once the new markup is in place: focus the input that is open
// (the new-task input or the edit input) with the caret at its end, and scroll to the selected
// day when a click asked for it.
import { state } from "../state";
import { rootElement } from "./root";

function caretToEnd(input: HTMLInputElement): void {
  input.focus();
  const end = input.value.length;
  input.setSelectionRange(end, end);
}

function activePage(): Element | null {
  return rootElement().querySelector(`section.page[data-page="${state.tab}"]`);
}

/** The edit input in the active page's row of the task being edited, if it is on screen. */
export function activeEditInput(id: string): HTMLInputElement | null {
  const row = activePage()?.querySelector(`.task-row[data-id="${CSS.escape(id)}"]`);
  return row?.querySelector<HTMLInputElement>("input.edit-input") ?? null;
}

// A render keeps an input that is already there, so an input that still has the focus keeps its
// caret where the user left it. Renders that follow each other within one task queue one focus,
// so that the second does not restart the smooth scroll of the first.
let newTaskFocusQueued = false;

export function focusNewTaskInput(): void {
  if (newTaskFocusQueued) return;
  newTaskFocusQueued = true;
  queueMicrotask(() => {
    newTaskFocusQueued = false;
    const input = rootElement().querySelector<HTMLInputElement>("#task-input");
    if (!input) return;
    if (input !== document.activeElement) caretToEnd(input);
    input.closest(".task-row")?.scrollIntoView({ behavior: "smooth", block: "nearest" });
  });
}

export function focusEditInput(): void {
  if (state.editingTaskId === null) return;
  queueMicrotask(() => {
    if (state.editingTaskId === null) return;
    const input = activeEditInput(state.editingTaskId);
    if (input && input !== document.activeElement) caretToEnd(input);
  });
}

export function scrollToSelectedDay(): void {
  if (!state.pendingScrollToSelected) return;
  if (state.tab !== "week" && state.tab !== "month") return;
  const day = state.tab === "week" ? state.weekSelectedDate : state.monthSelectedDate;
  const section = activePage()?.querySelector(`[data-day-section="${day}"]`);
  if (!section) return;
  requestAnimationFrame(() => {
    section.scrollIntoView({ behavior: "smooth", block: "start" });
  });
}
