// Every query and change of the tasks table. All values are bound to fixed statements; failures
// of the bridge reach the caller as they are.
import type { DayKey } from "../calendar";
import { openDatabase, rowToTask, type Task, type TaskRow } from "./database";

/** One row of `countTasksPerDay`: a day that has tasks and how many, done or not. */
export interface DayCount {
  date: DayKey;
  count: number;
}

// White space removed from both ends of titles. Listed rather than left to String#trim, whose set
// follows the engine's Unicode version.
const EDGE_SPACE =
  "[\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff]+";
const EDGES = new RegExp(`^${EDGE_SPACE}|${EDGE_SPACE}$`, "g");

export function trimTitle(title: string): string {
  return title.replace(EDGES, "");
}

/**
 * A random version-4 UUID in lowercase canonical form. Both ways the page is served are secure
 * contexts (the program's own scheme is registered as secure, the devhost is loopback), so
 * randomUUID is always there.
 */
export function newTaskId(): string {
  return crypto.randomUUID();
}

/**
 * A read of the store: its fixed statement, the values bound to it, and how its rows become the
 * answer. Run alone by `runQuery`, or with others in one round trip by `runQueries`.
 */
export interface Query<T> {
  query: string;
  values: (number | string)[];
  read(rows: unknown[]): T;
}

function taskQuery(query: string, values: (number | string)[] = []): Query<Task[]> {
  return { query, values, read: (rows) => (rows as TaskRow[]).map(rowToTask) };
}

export async function runQuery<T>(query: Query<T>): Promise<T> {
  const db = await openDatabase();
  return query.read(await db.select(query.query, query.values));
}

/**
 * Several reads in one round trip, all of the database at one moment. Fails, as they would
 * together, with the failure of the first statement that failed.
 */
export async function runQueries<T extends unknown[]>(queries: { [K in keyof T]: Query<T[K]> }): Promise<T> {
  const db = await openDatabase();
  const answers = await db.selectBatch(queries.map(({ query, values }) => ({ query, values })));
  const failure = answers.find((answer) => answer instanceof Error);
  if (failure) throw failure;
  return queries.map((query, i) => query.read(answers[i] as unknown[])) as T;
}

export function tasksForDay(day: DayKey): Query<Task[]> {
  return taskQuery("SELECT * FROM tasks WHERE date = ? ORDER BY orderIndex ASC, createdAt ASC", [day]);
}

export function tasksInRange(first: DayKey, last: DayKey): Query<Task[]> {
  return taskQuery(
    "SELECT * FROM tasks WHERE date BETWEEN ? AND ? ORDER BY date ASC, orderIndex ASC, createdAt ASC",
    [first, last],
  );
}

export function inboxTasks(): Query<Task[]> {
  return taskQuery("SELECT * FROM tasks WHERE date IS NULL ORDER BY orderIndex ASC, createdAt ASC");
}

export function tasksPerDay(first: DayKey, last: DayKey): Query<DayCount[]> {
  return {
    query: "SELECT date, COUNT(*) AS count FROM tasks WHERE date BETWEEN ? AND ? GROUP BY date",
    values: [first, last],
    read: (rows) => rows as DayCount[],
  };
}

export function listTasksForDay(day: DayKey): Promise<Task[]> {
  return runQuery(tasksForDay(day));
}

export function listTasksInRange(first: DayKey, last: DayKey): Promise<Task[]> {
  return runQuery(tasksInRange(first, last));
}

export function listInboxTasks(): Promise<Task[]> {
  return runQuery(inboxTasks());
}

export function countTasksPerDay(first: DayKey, last: DayKey): Promise<DayCount[]> {
  return runQuery(tasksPerDay(first, last));
}

/** Every task: the dated ones by day, then the undecided box. */
export function listAllTasks(): Promise<Task[]> {
  return runQuery(
    taskQuery("SELECT * FROM tasks ORDER BY (date IS NULL), date ASC, orderIndex ASC, createdAt ASC"),
  );
}

/** The largest orderIndex of a day (null: of the undecided box), 0 when it has no task. */
export async function nextOrderIndex(day: DayKey | null): Promise<number> {
  const db = await openDatabase();
  const rows =
    day === null
      ? await db.select<{ v: number }>(
          "SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date IS NULL",
        )
      : await db.select<{ v: number }>("SELECT COALESCE(MAX(orderIndex), 0) AS v FROM tasks WHERE date = ?", [
          day,
        ]);
  return rows[0]?.v ?? 0;
}

/**
 * Adds an unfinished task at the end of a day (null: of the undecided box); a blank title adds
 * nothing. The new task's id, or null when nothing was added.
 */
export async function addTask(title: string, day: DayKey | null): Promise<string | null> {
  const text = trimTitle(title);
  if (text === "") return null;
  const db = await openDatabase();
  const orderIndex = (await nextOrderIndex(day)) + 1;
  const id = newTaskId();
  await db.execute(
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, ?, ?)",
    [id, text, day, Date.now(), orderIndex, day],
  );
  return id;
}

/** One task as stored now, or null when there is none with this id. */
export async function getTask(id: string): Promise<Task | null> {
  const tasks = await runQuery(taskQuery("SELECT * FROM tasks WHERE id = ?", [id]));
  return tasks[0] ?? null;
}

/** Writes a whole task as given: back where it was when it is gone, over it when it is there. */
export async function putTask(task: Task): Promise<void> {
  const db = await openDatabase();
  await db.execute(
    "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?) " +
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, date = excluded.date, completed = excluded.completed, " +
      "createdAt = excluded.createdAt, orderIndex = excluded.orderIndex, originalDate = excluded.originalDate",
    [
      task.id,
      task.title,
      task.date,
      task.completed ? 1 : 0,
      task.createdAt,
      task.orderIndex,
      task.originalDate,
    ],
  );
}

export async function setTaskCompleted(id: string, completed: boolean): Promise<void> {
  const db = await openDatabase();
  await db.execute("UPDATE tasks SET completed = ? WHERE id = ?", [completed ? 1 : 0, id]);
}

/** Replaces the title; a blank one leaves the old title. */
export async function renameTask(id: string, title: string): Promise<void> {
  const text = trimTitle(title);
  if (text === "") return;
  const db = await openDatabase();
  await db.execute("UPDATE tasks SET title = ? WHERE id = ?", [text, id]);
}

export async function deleteTask(id: string): Promise<void> {
  const db = await openDatabase();
  await db.execute("DELETE FROM tasks WHERE id = ?", [id]);
}

/** Puts the task last on the day and makes the day its planned day. */
export async function moveTaskToDay(id: string, day: DayKey): Promise<void> {
  const db = await openDatabase();
  const orderIndex = (await nextOrderIndex(day)) + 1;
  await db.execute("UPDATE tasks SET date = ?, orderIndex = ?, originalDate = ? WHERE id = ?", [
    day,
    orderIndex,
    day,
    id,
  ]);
}

/** Moves every unfinished task of an earlier day to `day`; yields how many moved. */
export async function rollOverOverdueTasks(day: DayKey): Promise<number> {
  const db = await openDatabase();
  const result = await db.execute(
    "UPDATE tasks SET date = ? WHERE date IS NOT NULL AND date < ? AND completed = 0",
    [day, day],
  );
  return result.rowsAffected;
}
