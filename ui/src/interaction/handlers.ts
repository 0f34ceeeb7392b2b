// The other input handlers: all of them on the root element, where they find their target and
// start an action, except one document handler so that Escape closes the menu from anywhere.
import { closeMenu, closeNewTaskInput, dragWindow, endEdit, openContextMenu, typeNewTask } from "../app";
import { isRendering, rootElement } from "../render";
import { state } from "../state";
import { onClick } from "./dispatcher";
import { installDrag } from "./drag";
import { installKeyboard } from "./keys";

function isNewTaskInput(target: EventTarget | null): target is HTMLInputElement {
  return target instanceof HTMLInputElement && target.id === "task-input";
}

function isEditInput(target: EventTarget | null): target is HTMLInputElement {
  return target instanceof HTMLInputElement && target.classList.contains("edit-input");
}

function onMouseDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("#fab") && state.editingTaskId !== null) {
    // Keeps the focus in the edit input: the click then ends the edit, not a focus-out.
    event.preventDefault();
    return;
  }
  if (target.closest(".title-row") && !target.closest("button")) void dragWindow();
  else if (isPlainRowPress(target)) event.preventDefault();
}

/**
 * A press on a task row, away from its fields and buttons, while nothing has the focus. The
 * engine's own handling of such a press selects no text (the rows cannot be selected) and moves
 * no focus, yet WebKit took 2 ms over it on a today page of a few hundred rows, and the release
 * that ticks the task waited behind it; so it is not asked for.
 */
function isPlainRowPress(target: Element): boolean {
  const row = target.closest(".task-row");
  if (!row || row.classList.contains("input-row") || target.closest("input, button")) return false;
  return document.activeElement === null || document.activeElement === document.body;
}

function onContextMenu(event: MouseEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("input, textarea")) return;
  event.preventDefault();
  const row = target.closest(".task-row");
  if (!row || row.classList.contains("input-row")) return;
  void openContextMenu(row.getAttribute("data-id") ?? "", event.clientX, event.clientY);
}

function onNewTaskKey(event: KeyboardEvent): void {
  // An Enter that confirms an input-method candidate belongs to the candidate, not to us.
  if (event.isComposing) return;
  if (event.key === "Enter") {
    event.preventDefault();
    // The floating button's click adds the text, as a click on it would.
    document.getElementById("fab")?.click();
  } else if (event.key === "Escape") {
    void closeNewTaskInput();
  }
}

function onKeyDown(event: KeyboardEvent): void {
  if (isNewTaskInput(event.target)) {
    onNewTaskKey(event);
    return;
  }
  if (event.key === "Escape" && state.menuOpen) {
    event.preventDefault();
    void closeMenu();
    return;
  }
  if (!isEditInput(event.target) || event.isComposing) return;
  if (event.key === "Enter") {
    event.preventDefault();
    void endEdit(true);
  } else if (event.key === "Escape") {
    event.preventDefault();
    void endEdit(false);
  }
}

function onInput(event: Event): void {
  if (isNewTaskInput(event.target)) void typeNewTask(event.target.value);
}

function onFocusOut(event: FocusEvent): void {
  // A render replacing the focused input is no end of the edit; the render focuses it again.
  if (isRendering()) return;
  if (isEditInput(event.target)) void endEdit(true);
}

export function installEventHandlers(): void {
  const root = rootElement();
  root.addEventListener("click", (event) => void onClick(event));
  root.addEventListener("mousedown", onMouseDown);
  root.addEventListener("contextmenu", onContextMenu);
  root.addEventListener("keydown", onKeyDown);
  root.addEventListener("input", onInput);
  root.addEventListener("focusout", onFocusOut);
  // Escape must close the menu also when the focus is outside the root element.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && state.menuOpen) void closeMenu();
  });
  installKeyboard();
  installDrag();
}
