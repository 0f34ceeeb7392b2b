// One set of handlers on the root element. The click dispatcher tests the clicked element in a
// fixed order; the first test that applies handles the click.
import { isRendering, refresh, render, rootElement, switchTabView } from "../app/render";
import { state, type TabName } from "../app/state";
import { addMonths, dateOfDayKey, dayKeyOf, firstOfMonth } from "../calendar";
import { exportPlan } from "../export";
import { closeHeaderMenu, openHeaderMenu, toggleThemeSubmenu, updateAutostartCheck } from "../overlays";
import { appWindow, invoke } from "../shell";
import { addTask, deleteTask, moveTaskToDay, setTaskCompleted, trimTitle } from "../store";
import { commitEdit, findTask, startEdit } from "./edit";

/** How far the picker may page from the current month, either way. */
export const PICKER_MONTH_RANGE = 24;

/** The 1st of the month `months` months from the month of `date`. */
function monthsFrom(date: Date, months: number): Date {
  return firstOfMonth(addMonths(firstOfMonth(date), months));
}

function dayAttr(element: Element, name: string): number {
  return Number(element.getAttribute(name));
}

/** The day a new task gets on the active tab; today's key is read when the task is added. */
export function dayForNewTask(): number | null {
  switch (state.tab) {
    case "today":
      return dayKeyOf(new Date());
    case "week":
      return state.weekSelectedDate;
    case "month":
      return state.monthSelectedDate;
    case "inbox":
      return null;
  }
}

async function onMenuAction(item: Element): Promise<void> {
  switch (item.getAttribute("data-menu-action")) {
    case "theme-submenu":
      toggleThemeSubmenu();
      break;
    case "set-theme": {
      const theme = item.getAttribute("data-theme") ?? "";
      closeHeaderMenu();
      // Applied only when the host answers with theme-changed, like a choice made in the tray.
      await invoke("set_theme_cmd", { theme });
      break;
    }
    case "autostart":
      state.autostartOn = await invoke<boolean>("toggle_autostart_cmd");
      updateAutostartCheck();
      break;
    case "export":
      closeHeaderMenu();
      void exportPlan();
      break;
    case "community":
      closeHeaderMenu();
      await invoke("open_community_cmd");
      break;
  }
}

async function onFab(): Promise<void> {
  if (state.editingTaskId !== null) {
    await commitEdit(true);
    return;
  }
  if (!state.inputActive) {
    state.inputActive = true;
    state.inputText = "";
    render();
    return;
  }
  const text = trimTitle(state.inputText);
  if (text !== "") await addTask(text, dayForNewTask());
  state.inputActive = false;
  state.inputText = "";
  await refresh();
}

async function onTaskRow(row: Element): Promise<void> {
  const id = row.getAttribute("data-id") ?? "";
  if (row.classList.contains("inbox")) {
    state.picker = { taskId: id, visibleMonth: firstOfMonth(new Date()) };
    render();
    return;
  }
  const task = findTask(id);
  if (!task) return;
  await setTaskCompleted(id, !task.completed);
  await refresh();
}

export async function onClick(event: MouseEvent): Promise<void> {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const match = (selector: string) => target.closest(selector);

  if (match("[data-menu-btn]")) {
    if (state.menuOpen) closeHeaderMenu();
    else openHeaderMenu();
    return;
  }
  const menuItem = match("[data-menu-action]");
  if (menuItem) return onMenuAction(menuItem);
  if (state.menuOpen) {
    closeHeaderMenu();
    return;
  }
  if (match("[data-hide]")) {
    await appWindow.hide();
    return;
  }
  const tabButton = match("[data-tab]");
  if (tabButton) {
    const tab = tabButton.getAttribute("data-tab") as TabName;
    if (tab === state.tab) return;
    state.tab = tab;
    state.inputActive = false;
    state.inputText = "";
    switchTabView();
    return;
  }
  const weekDay = match("[data-week-day]");
  if (weekDay) {
    const day = dayAttr(weekDay, "data-week-day");
    state.weekSelectedDate = day;
    if ((state.weekDensity.get(day) ?? 0) > 0) state.pendingScrollToSelected = true;
    render();
    return;
  }
  const monthCell = match("[data-month-day]");
  if (monthCell) {
    const day = dayAttr(monthCell, "data-month-day");
    state.monthSelectedDate = day;
    if ((state.monthDensity.get(day) ?? 0) > 0) state.pendingScrollToSelected = true;
    const date = dateOfDayKey(day);
    const shown = state.visibleMonth;
    if (date.getFullYear() !== shown.getFullYear() || date.getMonth() !== shown.getMonth()) {
      state.visibleMonth = firstOfMonth(date);
      await refresh();
    } else {
      render();
    }
    return;
  }
  const monthNav = match("[data-mdelta]");
  if (monthNav) {
    state.visibleMonth = monthsFrom(state.visibleMonth, dayAttr(monthNav, "data-mdelta"));
    await refresh();
    return;
  }
  const ctxItem = match("[data-ctx-action]");
  if (ctxItem) {
    const menu = state.contextMenu;
    state.contextMenu = null;
    const action = ctxItem.getAttribute("data-ctx-action");
    if (menu && action === "edit") {
      startEdit(menu.taskId);
    } else if (menu && action === "delete") {
      await deleteTask(menu.taskId);
      await refresh();
    } else {
      render();
    }
    return;
  }
  if (target.hasAttribute("data-ctx-dismiss")) {
    state.contextMenu = null;
    render();
    return;
  }
  const row = match(".task-row");
  if (state.editingTaskId !== null && row?.getAttribute("data-id") === state.editingTaskId) return;
  if (row && !row.classList.contains("input-row")) return onTaskRow(row);
  const pickerDay = match("[data-picker-day]");
  if (pickerDay) {
    const picker = state.picker;
    if (!picker) return;
    await moveTaskToDay(picker.taskId, dayAttr(pickerDay, "data-picker-day"));
    state.picker = null;
    await refresh();
    return;
  }
  const pickerNav = match("[data-picker-delta]");
  if (pickerNav) {
    const picker = state.picker;
    if (!picker) return;
    const thisMonth = firstOfMonth(new Date());
    const lower = monthsFrom(thisMonth, -PICKER_MONTH_RANGE).getTime();
    const upper = monthsFrom(thisMonth, PICKER_MONTH_RANGE).getTime();
    const candidate = monthsFrom(picker.visibleMonth, dayAttr(pickerNav, "data-picker-delta"));
    if (candidate.getTime() < lower || candidate.getTime() > upper) return;
    picker.visibleMonth = candidate;
    render();
    return;
  }
  if (target.hasAttribute("data-picker-dismiss")) {
    state.picker = null;
    render();
    return;
  }
  if (match("#fab")) await onFab();
}

export function onMouseDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("#fab") && state.editingTaskId !== null) {
    // Keeps the focus in the edit input: the click then ends the edit, not a focus-out.
    event.preventDefault();
    return;
  }
  if (target.closest(".title-row") && !target.closest("button")) {
    void appWindow.startDragging();
  }
}

export function onContextMenu(event: MouseEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest("input, textarea")) return;
  event.preventDefault();
  const row = target.closest(".task-row");
  if (!row || row.classList.contains("input-row")) return;
  state.contextMenu = { taskId: row.getAttribute("data-id") ?? "", x: event.clientX, y: event.clientY };
  render();
}

export function onKeyDown(event: KeyboardEvent): void {
  if (event.key === "Escape" && state.menuOpen) {
    event.preventDefault();
    closeHeaderMenu();
    return;
  }
  const target = event.target;
  if (!(target instanceof Element) || !target.classList.contains("edit-input")) return;
  if (event.isComposing) return;
  if (event.key === "Enter") {
    event.preventDefault();
    void commitEdit(true);
  } else if (event.key === "Escape") {
    event.preventDefault();
    void commitEdit(false);
  }
}

export function onFocusOut(event: FocusEvent): void {
  // A render replacing the focused input is no end of the edit; focusEditInput restores it.
  if (isRendering()) return;
  const target = event.target;
  if (target instanceof Element && target.classList.contains("edit-input")) void commitEdit(true);
}

export function installEventHandlers(): void {
  const root = rootElement();
  root.addEventListener("click", (event) => void onClick(event));
  root.addEventListener("mousedown", onMouseDown);
  root.addEventListener("contextmenu", onContextMenu);
  root.addEventListener("keydown", onKeyDown);
  root.addEventListener("focusout", onFocusOut);
  // Escape must close the menu also when the focus is outside the root element.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && state.menuOpen) closeHeaderMenu();
  });
}
