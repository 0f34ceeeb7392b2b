// The writes behind moving a task by hand: a new place in its list, all of a list's places at
// once, and the way back into the undecided box. Fixed statements with bound values, as
// everywhere in the store.
import type { DayKey } from "../calendar";
import type { OrderWrite } from "../order";
import { openDatabase, rowToTask, type Task, type TaskRow } from "./database";
import { listInboxTasks, listTasksForDay, nextOrderIndex } from "./tasks";

/** The tasks sharing a day (null: the undecided box), in their stored order. */
export function listTasksOfList(day: DayKey | null): Promise<Task[]> {
  return day === null ? listInboxTasks() : listTasksForDay(day);
}

/** The tasks with these ids as stored now, in the order asked for; missing ones are left out. */
export async function getTasks(ids: readonly string[]): Promise<Task[]> {
  const db = await openDatabase();
  const rows = await db.select<TaskRow>("SELECT * FROM tasks WHERE id IN (SELECT value FROM json_each(?))", [
    JSON.stringify(ids),
  ]);
  const byId = new Map(rows.map((row) => [row.id, rowToTask(row)]));
  return ids.flatMap((id) => byId.get(id) ?? []);
}

/**
 * Writes new orderIndex values in one statement, so that a list numbered again is never stored
 * half-numbered.
 */
export async function writeOrder(writes: readonly OrderWrite[]): Promise<void> {
  if (writes.length === 0) return;
  const db = await openDatabase();
  const given = JSON.stringify(writes.map(({ id, orderIndex }) => ({ id, o: orderIndex })));
  await db.execute(
    "UPDATE tasks SET orderIndex = (SELECT json_extract(w.value, '$.o') FROM json_each(?) AS w " +
      "WHERE json_extract(w.value, '$.id') = tasks.id) " +
      "WHERE id IN (SELECT json_extract(value, '$.id') FROM json_each(?))",
    [given, given],
  );
}

/** Puts the task last in the undecided box: no day, no planned day; done or not as it was. */
export async function moveTaskToUndecided(id: string): Promise<void> {
  const db = await openDatabase();
  const orderIndex = (await nextOrderIndex(null)) + 1;
  await db.execute("UPDATE tasks SET date = NULL, orderIndex = ?, originalDate = NULL WHERE id = ?", [
    orderIndex,
    id,
  ]);
}
