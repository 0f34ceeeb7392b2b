// Moving a task by hand: to another place in its list, to another day, into the undecided box,
// by a drag or by Alt and an arrow key. Each move is one step of the undo history, however many
// tasks it renumbered, and ends in a refresh.
import { type DayKey, dateOfDayKey, dayKeyOf, firstOfMonth } from "../calendar";
import { reorder } from "../order";
import { hideNotice, shownTaskIds } from "../render";
import { findTask, state } from "../state";
import {
  getTask,
  getTasks,
  listTasksOfList,
  moveTaskToDay,
  moveTaskToUndecided,
  type Task,
  writeOrder,
} from "../store";
import { action } from "./actions";
import { inTurn } from "./controller";
import { refresh } from "./data";
import { recordChanges } from "./history";

/** Runs a write of these tasks and remembers them as they were before and after, as one step. */
async function trackedMany(ids: readonly string[], change: () => Promise<void>): Promise<void> {
  const before = await getTasks(ids);
  await change();
  const after = await getTasks(ids);
  recordChanges(before.map((task) => ({ before: task, after: after.find((t) => t.id === task.id) ?? null })));
}

/**
 * Moves task `id` within its own list, as stored when its turn comes: `choose` names the task it
 * goes before (null: last; undefined: it stays). Keys pressed quickly one after the other each
 * see the list as the one before left it.
 */
function placeInList(id: string, choose: (list: Task[]) => string | null | undefined): Promise<boolean> {
  hideNotice();
  return inTurn(async () => {
    const task = await getTask(id);
    if (!task) return false;
    const list = await listTasksOfList(task.date);
    const beforeId = choose(list);
    if (beforeId === undefined) return false;
    const writes = reorder(list, id, beforeId);
    if (writes.length === 0) return false;
    await trackedMany(
      writes.map((write) => write.id),
      () => writeOrder(writes),
    );
    return true;
  });
}

/**
 * To the end of the day `choose` gives for the task as stored when its turn comes (null: of
 * the undecided box; undefined: it stays); the day it went to, or undefined.
 */
function moveTo(
  id: string,
  choose: (task: Task) => DayKey | null | undefined,
): Promise<DayKey | null | undefined> {
  hideNotice();
  return inTurn(async () => {
    const task = await getTask(id);
    if (!task) return undefined;
    const day = choose(task);
    if (day === undefined || day === task.date) return undefined;
    await trackedMany([id], () => (day === null ? moveTaskToUndecided(id) : moveTaskToDay(id, day)));
    return day;
  });
}

/** A row dropped among the rows of its own list. */
export const dropInList = action("dropInList", async (id: string, beforeId: string | null) => {
  if (await placeInList(id, () => beforeId)) await refresh();
});

/** A row dropped on a day of the week strip, a cell of the month grid or a day of the week list. */
export const dropOnDay = action("dropOnDay", async (id: string, day: DayKey) => {
  if ((await moveTo(id, () => day)) !== undefined) await refresh();
});

/** A row dropped on the "待定" tab. */
export const dropOnUndecided = action("dropOnUndecided", async (id: string) => {
  if ((await moveTo(id, () => null)) !== undefined) await refresh();
});

/** The highlighted task, when it is on the shown page. */
function highlighted(): Task | null {
  const id = state.highlightedTaskId;
  if (id === null || !shownTaskIds().includes(id)) return null;
  return findTask(state, id);
}

/** Alt+↑ and Alt+↓: one place up or down within its own list (its day on the week and month pages). */
export const shiftHighlightedTask = action("shiftHighlightedTask", async (delta: -1 | 1) => {
  const task = highlighted();
  if (!task) return;
  const moved = await placeInList(task.id, (list) => {
    const target = list.findIndex((t) => t.id === task.id) + delta;
    if (target < 0 || target >= list.length) return undefined;
    // Down one place is before the task after the next one.
    return delta < 0 ? list[target].id : (list[target + 1]?.id ?? null);
  });
  if (moved) await refresh();
});

/**
 * Alt+← and Alt+→: the highlighted task one day earlier or later, never before today (the
 * roll-over would bring it straight back). The week and month pages select the task's new day,
 * in the next or previous week or month when it goes there; the today page's highlight goes on
 * to the next row. The undecided box has no days to step through.
 */
export const shiftHighlightedDay = action("shiftHighlightedDay", async (delta: -1 | 1) => {
  const task = highlighted();
  if (!task || state.tab === "inbox") return;
  const ids = shownTaskIds();
  const at = ids.indexOf(task.id);
  const day = await moveTo(task.id, (stored) => {
    if (stored.date === null) return undefined;
    const next = stored.date + delta;
    return next < dayKeyOf(new Date()) ? undefined : next;
  });
  if (day === undefined || day === null) return;
  if (state.tab === "week") {
    state.weekSelectedDate = day;
  } else if (state.tab === "month") {
    state.monthSelectedDate = day;
    state.visibleMonth = firstOfMonth(dateOfDayKey(day));
  } else {
    state.highlightedTaskId = ids[at + 1] ?? ids[at - 1] ?? null;
  }
  await refresh();
});
