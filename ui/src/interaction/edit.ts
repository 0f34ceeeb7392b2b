// Retitling a task in place, from "编辑" in the context menu until Enter, Escape, focus-out or the fab.
import { refresh, render, rootElement } from "../app/render";
import { state } from "../app/state";
import { renameTask, type Task, trimTitle } from "../store";

export function findTask(id: string): Task | null {
  for (const list of [state.tasksToday, state.weekTasks, state.monthTasks, state.inbox]) {
    const task = list.find((t) => t.id === id);
    if (task) return task;
  }
  return null;
}

/** The edit input in the active page's row of the task being edited, if it is on screen. */
function activeEditInput(id: string): HTMLInputElement | null {
  const page = rootElement().querySelector(`section.page[data-page="${state.tab}"]`);
  const row = page?.querySelector(`.task-row[data-id="${CSS.escape(id)}"]`);
  return row?.querySelector<HTMLInputElement>("input.edit-input") ?? null;
}

export function startEdit(id: string): void {
  state.editingTaskId = id;
  render();
}

export async function commitEdit(save: boolean): Promise<void> {
  const id = state.editingTaskId;
  if (id === null) return;
  // Read before anything is awaited: the refresh that follows replaces the input.
  const text = save ? trimTitle(activeEditInput(id)?.value ?? "") : "";
  state.editingTaskId = null;
  if (save && text !== "") await renameTask(id, text);
  await refresh();
}

export function focusEditInput(): void {
  if (state.editingTaskId === null) return;
  queueMicrotask(() => {
    if (state.editingTaskId === null) return;
    const input = activeEditInput(state.editingTaskId);
    if (!input) return;
    input.focus();
    const end = input.value.length;
    input.setSelectionRange(end, end);
  });
}
