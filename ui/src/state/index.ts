// The page's one state record. Builders read it; the actions of app/ change it and then ask for
// the matching update (render, refresh, switchTabView, or an in-place menu change).
import { dayKeyOf, firstOfMonth } from "../calendar";
import type { Task } from "../store";
import { DEFAULT_THEME } from "../themes";

export type TabName = "today" | "week" | "month" | "inbox";

/** Gives the order of the tab buttons and pages and the positions of the pager and underline. */
export const TAB_ORDER: readonly TabName[] = ["today", "week", "month", "inbox"];

interface PickerState {
  taskId: string;
  /** Always the 1st of the month the picker shows. */
  visibleMonth: Date;
}

interface ContextMenuState {
  taskId: string;
  /** Pointer position at the right-click, CSS pixels of the viewport. */
  x: number;
  y: number;
}

export interface UiState {
  tab: TabName;
  weekSelectedDate: number;
  monthSelectedDate: number;
  /** Always the 1st of a month, 00:00 local time. */
  visibleMonth: Date;
  theme: string;
  inputActive: boolean;
  inputText: string;
  tasksToday: Task[];
  weekTasks: Task[];
  monthTasks: Task[];
  inbox: Task[];
  weekDensity: Map<number, number>;
  monthDensity: Map<number, number>;
  picker: PickerState | null;
  contextMenu: ContextMenuState | null;
  editingTaskId: string | null;
  pendingScrollToSelected: boolean;
  menuOpen: boolean;
  themeSubmenuOpen: boolean;
  autostartOn: boolean;
  /** The task row the keyboard's highlight is on; cleared by a mouse press. */
  highlightedTaskId: string | null;
}

export function createUiState(now: Date): UiState {
  const today = dayKeyOf(now);
  return {
    tab: "today",
    weekSelectedDate: today,
    monthSelectedDate: today,
    visibleMonth: firstOfMonth(now),
    theme: DEFAULT_THEME,
    inputActive: false,
    inputText: "",
    highlightedTaskId: null,
    tasksToday: [],
    weekTasks: [],
    monthTasks: [],
    inbox: [],
    weekDensity: new Map(),
    monthDensity: new Map(),
    picker: null,
    contextMenu: null,
    editingTaskId: null,
    pendingScrollToSelected: false,
    menuOpen: false,
    themeSubmenuOpen: false,
    autostartOn: false,
  };
}

export const state: UiState = createUiState(new Date());

/** The state with the loaded task of this id changed in every page's list that holds it. */
export function withLoadedTask(s: UiState, id: string, change: Partial<Omit<Task, "id">>): UiState {
  const update = (list: Task[]) => list.map((task) => (task.id === id ? { ...task, ...change } : task));
  return {
    ...s,
    tasksToday: update(s.tasksToday),
    weekTasks: update(s.weekTasks),
    monthTasks: update(s.monthTasks),
    inbox: update(s.inbox),
  };
}

/** The loaded task with this id, from the shown page's list first, then the others. */
export function findTask(s: UiState, id: string): Task | null {
  const lists: Record<TabName, Task[]> = {
    today: s.tasksToday,
    week: s.weekTasks,
    month: s.monthTasks,
    inbox: s.inbox,
  };
  for (const list of [lists[s.tab], ...TAB_ORDER.map((tab) => lists[tab])]) {
    const task = list.find((t) => t.id === id);
    if (task) return task;
  }
  return null;
}
