// Every change a user can cause, one named function each. An action changes the state, calls the
// store or the host where it must, and ends in one of the updates: redraw, refresh,
// switchTabView, or an in-place change of the header menu. Only this folder writes the
// database or refreshes. The database work runs in the controller's turn (app/controller.ts).
//
// Each exported action runs inside `action`, the one place where failures are handled: a failed
// store or host call is logged with the action's name and followed by a refresh, so the screen
// shows what the database holds rather than what the action hoped to write.
import { addMonths, type DayKey, dateOfDayKey, dayKeyOf, firstOfMonth } from "../calendar";
import { exportPlan } from "../export";
import {
  activeEditInput,
  applyHeaderMenu,
  applyHighlight,
  hideNotice,
  renderTask,
  showDeleteNotice,
  shownTaskIds,
  switchTabView,
  updateAutostartCheck,
  updateThemeChecks,
} from "../render";
import { appWindow, invoke } from "../shell";
import { findTask, state, TAB_ORDER, type TabName, withLoadedTask } from "../state";
import {
  addTask,
  deleteTask,
  getTask,
  moveTaskToDay,
  renameTask,
  setTaskCompleted,
  trimTitle,
} from "../store";
import { inTurn } from "./controller";
import { change, readPagesPassed, redraw, refresh, refreshInTurn } from "./data";
import { failureText } from "./failure";
import { recordChange, redoChange, undoChange } from "./history";
import { applyTheme } from "./theme";

/** How far the picker may page from the current month, either way. */
const PICKER_MONTH_RANGE = 24;

/** The 1st of the month `months` months from the month of `date`. */
function monthsFrom(date: Date, months: number): Date {
  return firstOfMonth(addMonths(firstOfMonth(date), months));
}

/**
 * Wraps an action so that it never rejects. A failure is logged as "NAME failed: MESSAGE" and
 * the page refreshes from the database; should that fail too, it is logged and the screen stays.
 */
export function action<Args extends unknown[]>(
  name: string,
  run: (...args: Args) => void | Promise<void>,
): (...args: Args) => Promise<void> {
  return async (...args: Args) => {
    try {
      await run(...args);
    } catch (error) {
      console.error(`${name} failed: ${failureText(error)}`);
      try {
        await refresh();
      } catch (again) {
        console.error(`refresh after ${name} failed: ${failureText(again)}`);
      }
    }
  };
}

/** The day a new task gets on the active tab; today's key is read when the task is added. */
function dayForNewTask(): DayKey | null {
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

// ---- header menu ------------------------------------------------------------------------------

/** Opening or closing the menu closes its theme list. */
function setMenuOpen(open: boolean): void {
  state.menuOpen = open;
  state.themeSubmenuOpen = false;
  applyHeaderMenu();
}

function closeHeaderMenu(): void {
  setMenuOpen(false);
}

export const toggleMenu = action("toggleMenu", () => {
  setMenuOpen(!state.menuOpen);
});

export const closeMenu = action("closeMenu", closeHeaderMenu);

export const toggleThemeMenu = action("toggleThemeMenu", () => {
  state.themeSubmenuOpen = !state.themeSubmenuOpen;
  applyHeaderMenu();
});

/** Applied only when the host answers with theme-changed, like a choice made in the tray. */
export const chooseTheme = action("chooseTheme", async (theme: string) => {
  closeHeaderMenu();
  await invoke("set_theme_cmd", { theme });
});

export const toggleAutostart = action("toggleAutostart", async () => {
  state.autostartOn = await invoke<boolean>("toggle_autostart_cmd");
  updateAutostartCheck();
});

/**
 * "导出计划" of the menu, Ctrl+E and the tray's request alike. The export handles its own
 * failures; the menu does not wait for it.
 */
export const startExport = action("startExport", () => {
  closeHeaderMenu();
  void exportPlan();
});

export const openCommunity = action("openCommunity", async () => {
  closeHeaderMenu();
  await invoke("open_community_cmd");
});

// ---- window ------------------------------------------------------------------------------------

export const hideWindow = action("hideWindow", async () => {
  await appWindow.hide();
});

export const dragWindow = action("dragWindow", async () => {
  await appWindow.startDragging();
});

// ---- tabs and days ------------------------------------------------------------------------------

// The steps below are shared by a click's action and a key's action; each action wraps them
// once, so a failure is logged under the name of what the user did.

/**
 * A click on the active tab changes nothing. No page slides in with rows older than the latest
 * change: the switch takes its turn after the changes asked for before it and reads the pages it
 * passes that are behind them; once every page has been read again after a change, it slides at
 * once, reading nothing.
 */
function showTab(tab: TabName): Promise<void> {
  return inTurn(async () => {
    if (tab === state.tab) return;
    await readPagesPassed(state.tab, tab);
    state.tab = tab;
    state.inputActive = false;
    state.inputText = "";
    switchTabView();
  });
}

function showWeekDay(day: DayKey): void {
  state.weekSelectedDate = day;
  if ((state.weekDensity.get(day) ?? 0) > 0) state.pendingScrollToSelected = true;
  redraw();
}

/** A day of another month also brings that month into view, which needs its data. */
async function showMonthDay(day: DayKey): Promise<void> {
  state.monthSelectedDate = day;
  if ((state.monthDensity.get(day) ?? 0) > 0) state.pendingScrollToSelected = true;
  const date = dateOfDayKey(day);
  const shown = state.visibleMonth;
  if (date.getFullYear() !== shown.getFullYear() || date.getMonth() !== shown.getMonth()) {
    state.visibleMonth = firstOfMonth(date);
    await refresh();
  } else {
    redraw();
  }
}

async function showMonth(delta: number): Promise<void> {
  state.visibleMonth = monthsFrom(state.visibleMonth, delta);
  await refresh();
}

export const switchTab = action("switchTab", showTab);
export const selectWeekDay = action("selectWeekDay", showWeekDay);
export const selectMonthDay = action("selectMonthDay", showMonthDay);
export const moveMonth = action("moveMonth", showMonth);

// ---- changes that can be taken back ---------------------------------------------------------------

// The steps below run inside a change's turn (`change` of app/data.ts). The delete notice of an
// earlier change goes when a new one is asked for: it would take back the wrong change now.

/** Runs one change of one task and remembers the task as it was before and after, for undo. */
async function tracked(id: string, write: () => Promise<void>): Promise<void> {
  const before = await getTask(id);
  await write();
  recordChange(before, await getTask(id));
}

async function addTracked(title: string, day: DayKey | null): Promise<void> {
  const id = await addTask(title, day);
  if (id !== null) recordChange(null, await getTask(id));
}

async function deleteTracked(id: string): Promise<void> {
  const before = await getTask(id);
  await deleteTask(id);
  recordChange(before, null);
  if (before) showDeleteNotice(before.title);
}

/** Takes back a change (or does it again) in turn; the refresh follows only when there was one. */
function replayInTurn(replay: () => Promise<boolean>): Promise<void> {
  hideNotice();
  return inTurn(async () => {
    if (await replay()) await refreshInTurn();
  });
}

/** Ctrl+Z, and the delete notice's "撤销". */
export const undo = action("undo", () => replayInTurn(undoChange));

/** Ctrl+Shift+Z and Ctrl+Y. */
export const redo = action("redo", () => replayInTurn(redoChange));

// ---- tasks --------------------------------------------------------------------------------------

/**
 * The task as the shown page holds it is the change's "before" and, ticked or unticked, its
 * "after": nothing is read before the write. Only the field a change touched is written back by
 * an undo, so the rest of a task loaded a moment ago serves as well as one read now.
 */
async function toggle(id: string): Promise<void> {
  const task = findTask(state, id);
  if (!task) return;
  const completed = !task.completed;
  // The circle changes at the click rather than after the write and the read behind it. The
  // loaded lists stay as read until the refresh, so a second click before it sets the same value
  // again; should the write fail, the failure's refresh brings back what is stored.
  renderTask(withLoadedTask(state, id, { completed }), id);
  hideNotice();
  await change(async () => {
    await setTaskCompleted(id, completed);
    recordChange(task, { ...task, completed });
  });
}

function beginEdit(id: string): void {
  state.editingTaskId = id;
  redraw();
}

function showPicker(taskId: string): void {
  state.picker = { taskId, visibleMonth: firstOfMonth(new Date()) };
  redraw();
}

export const toggleTask = action("toggleTask", toggle);

export const openContextMenu = action("openContextMenu", (taskId: string, x: number, y: number) => {
  state.contextMenu = { taskId, x, y };
  redraw();
});

export const dismissContextMenu = action("dismissContextMenu", () => {
  state.contextMenu = null;
  redraw();
});

/** "编辑" or "删除" of the context menu; anything else only closes it. */
export const contextMenuChoice = action("contextMenuChoice", async (choice: string | null) => {
  const menu = state.contextMenu;
  state.contextMenu = null;
  if (menu && choice === "edit") {
    beginEdit(menu.taskId);
  } else if (menu && choice === "delete") {
    hideNotice();
    await change(() => deleteTracked(menu.taskId));
  } else {
    redraw();
  }
});

async function commitEdit(save: boolean): Promise<void> {
  const id = state.editingTaskId;
  if (id === null) return;
  // Read before anything is awaited: the refresh that follows replaces the input.
  const text = save ? trimTitle(activeEditInput(id)?.value ?? "") : "";
  state.editingTaskId = null;
  if (save && text !== "") {
    // A tick of this row, clicked as the edit ends, shows the row before the rename is written.
    Object.assign(state, withLoadedTask(state, id, { title: text }));
    hideNotice();
    await change(() => tracked(id, () => renameTask(id, text)));
  } else {
    await refresh();
  }
}

/** Ends the edit, keeping the typed title when `save`; completes after the refresh. */
export const endEdit = action("endEdit", commitEdit);

// ---- the new-task input -------------------------------------------------------------------------

/** The floating button: ends an edit, else opens the input row, else adds its text. */
export const pressFab = action("pressFab", async () => {
  if (state.editingTaskId !== null) {
    await commitEdit(true);
    return;
  }
  if (!state.inputActive) {
    state.inputActive = true;
    state.inputText = "";
    redraw();
    return;
  }
  const text = trimTitle(state.inputText);
  const day = dayForNewTask();
  if (text !== "") hideNotice();
  await change(async () => {
    if (text !== "") await addTracked(text, day);
    state.inputActive = false;
    state.inputText = "";
  });
});

/** Typing only follows the text; the next render rebuilds the input from it. */
export const typeNewTask = action("typeNewTask", (text: string) => {
  state.inputText = text;
});

export const closeNewTaskInput = action("closeNewTaskInput", () => {
  state.inputActive = false;
  state.inputText = "";
  redraw();
});

// ---- the move-to-day picker ---------------------------------------------------------------------

export const openPicker = action("openPicker", showPicker);

export const moveToPickedDay = action("moveToPickedDay", async (day: DayKey) => {
  const picker = state.picker;
  if (!picker) return;
  hideNotice();
  await change(async () => {
    await tracked(picker.taskId, () => moveTaskToDay(picker.taskId, day));
    state.picker = null;
  });
});

/** Pages the picker's month, never further than PICKER_MONTH_RANGE months from this one. */
export const pagePicker = action("pagePicker", (delta: number) => {
  const picker = state.picker;
  if (!picker) return;
  const thisMonth = firstOfMonth(new Date());
  const lower = monthsFrom(thisMonth, -PICKER_MONTH_RANGE).getTime();
  const upper = monthsFrom(thisMonth, PICKER_MONTH_RANGE).getTime();
  const candidate = monthsFrom(picker.visibleMonth, delta);
  if (candidate.getTime() < lower || candidate.getTime() > upper) return;
  picker.visibleMonth = candidate;
  redraw();
});

export const dismissPicker = action("dismissPicker", () => {
  state.picker = null;
  redraw();
});

// ---- what the host announces ----------------------------------------------------------------------

export const followHostTheme = action("followHostTheme", async (name: string) => {
  await applyTheme(name);
  updateThemeChecks();
});

export const followHostAutostart = action("followHostAutostart", (on: boolean) => {
  state.autostartOn = on;
  updateAutostartCheck();
});

/** Tasks changed from outside the window (zefko --add) are already stored. */
export const followHostTasks = action("followHostTasks", refresh);

// ---- the keyboard ---------------------------------------------------------------------------------

export type HighlightStep = "up" | "down" | "first" | "last";

/** Moves the highlight over the shown page's task rows; from none, down and up start at an end. */
export const moveHighlight = action("moveHighlight", (step: HighlightStep) => {
  const ids = shownTaskIds();
  if (ids.length === 0) return;
  const at = state.highlightedTaskId === null ? -1 : ids.indexOf(state.highlightedTaskId);
  let next: number;
  if (step === "first") next = 0;
  else if (step === "last") next = ids.length - 1;
  else if (at < 0) next = step === "down" ? 0 : ids.length - 1;
  else next = Math.min(ids.length - 1, Math.max(0, at + (step === "down" ? 1 : -1)));
  state.highlightedTaskId = ids[next];
  applyHighlight();
});

/** A mouse press ends the keyboard's highlight. */
export const clearHighlight = action("clearHighlight", () => {
  if (state.highlightedTaskId === null) return;
  state.highlightedTaskId = null;
  applyHighlight();
});

/** The highlighted task, when it is on the shown page. */
function highlighted(): string | null {
  const id = state.highlightedTaskId;
  return id !== null && shownTaskIds().includes(id) ? id : null;
}

/** Space: ticks or unticks a task of a day; an undecided one opens the picker, as a click does. */
export const tickHighlighted = action("tickHighlighted", async () => {
  const id = highlighted();
  if (id === null) return;
  if (state.tab === "inbox") showPicker(id);
  else await toggle(id);
});

/** Enter or F2: edits the title, as "编辑" of the context menu does. */
export const editHighlighted = action("editHighlighted", () => {
  const id = highlighted();
  if (id !== null) beginEdit(id);
});

/** Delete: deletes at once, as "删除" does, with the notice to take it back. */
export const deleteHighlighted = action("deleteHighlighted", async () => {
  const id = highlighted();
  if (id === null) return;
  const ids = shownTaskIds();
  const at = ids.indexOf(id);
  hideNotice();
  await change(async () => {
    await deleteTracked(id);
    // The highlight goes on to the next row (the previous one at the end); a failed delete keeps it.
    state.highlightedTaskId = ids[at + 1] ?? ids[at - 1] ?? null;
  });
});

/** Ctrl+N or N: opens the input row as the floating button does (and focuses it when open). */
export const openNewTaskInput = action("openNewTaskInput", () => {
  state.inputActive = true;
  redraw();
});

/** Ctrl+1…4 and 1…4. */
export const switchToTab = action("switchToTab", async (index: number) => {
  const tab = TAB_ORDER[index];
  if (tab) await showTab(tab);
});

/**
 * ← and →: the selected day of the week page (within its week, which only the day change moves)
 * or of the month page (which follows into the next or previous month).
 */
export const stepSelectedDay = action("stepSelectedDay", async (delta: number) => {
  if (state.tab === "week") {
    const date = dateOfDayKey(state.weekSelectedDate);
    const weekday = (date.getDay() + 6) % 7;
    if (weekday + delta < 0 || weekday + delta > 6) return;
    showWeekDay(state.weekSelectedDate + delta);
  } else if (state.tab === "month") {
    await showMonthDay(state.monthSelectedDate + delta);
  }
});

/** PageUp and PageDown on the month page. */
export const pageMonth = action("pageMonth", async (delta: number) => {
  if (state.tab === "month") await showMonth(delta);
});
