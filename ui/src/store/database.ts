// Opening the planner's database (once per page, shared by overlapping first calls), its two
// tables and the upgrade of older files, the row mapping for tasks, and the settings rows.
import type { DayKey } from "../calendar";
import { Database } from "../shell";
import { DEFAULT_THEME, isThemeName, type ThemeName } from "../themes";

export interface Task {
  id: string;
  title: string;
  /** null: the task is in the undecided box. */
  date: DayKey | null;
  completed: boolean;
  createdAt: number;
  orderIndex: number;
  /** The day the task was planned for; roll-over leaves it, so it measures the carry-over. */
  originalDate: DayKey | null;
}

/** One row of `tasks` as the SQL bridge returns it. */
export interface TaskRow {
  id: string;
  title: string;
  date: number | null;
  completed: number;
  createdAt: number;
  orderIndex: number;
  originalDate?: number | null;
}

/** The database's file in the configuration folder, and the name the host's SQL bridge opens it by. */
export const DATABASE_FILE = "vornel.db";
export const DATABASE_CONNECTION = `sqlite:${DATABASE_FILE}`;

const CREATE_TASKS = `CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  date INTEGER,
  completed INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL,
  orderIndex REAL NOT NULL,
  originalDate INTEGER
)`;

const CREATE_SETTINGS = `CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
)`;

let opening: Promise<Database> | undefined;

async function bootstrap(): Promise<Database> {
  const db = await Database.load(DATABASE_CONNECTION);
  await db.execute(CREATE_TASKS);
  await db.execute(CREATE_SETTINGS);
  if (!(await hasOriginalDate(db))) await addOriginalDate(db);
  return db;
}

async function hasOriginalDate(db: Database): Promise<boolean> {
  const columns = await db.select<{ name: string }>("PRAGMA table_info(tasks)");
  return columns.some((column) => column.name === "originalDate");
}

// Older files lack originalDate. The column and its first values go in together: were the copy
// lost after the column was added, the column's presence would stop any later attempt, and the
// dated tasks would never show how long they have been carried. Another program may upgrade the
// same file at the same moment (a command-line action started while no window ran), so the look
// is repeated inside the write lock. The bootstrap runs before any other statement of the page,
// so none of them slips into this transaction on the host's single connection.
async function addOriginalDate(db: Database): Promise<void> {
  await db.execute("BEGIN IMMEDIATE");
  try {
    if (!(await hasOriginalDate(db))) {
      await db.execute("ALTER TABLE tasks ADD COLUMN originalDate INTEGER");
      await db.execute("UPDATE tasks SET originalDate = date WHERE date IS NOT NULL");
    }
    await db.execute("COMMIT");
  } catch (error) {
    // The original failure is the one worth reporting; a failing ROLLBACK only means SQLite
    // already ended the transaction itself.
    await db.execute("ROLLBACK").catch(() => undefined);
    throw error;
  }
}

/** The database handle; the first call (and every call after a failed one) prepares the file. */
export function openDatabase(): Promise<Database> {
  if (!opening) {
    const attempt = bootstrap();
    opening = attempt;
    attempt.catch(() => {
      if (opening === attempt) opening = undefined;
    });
  }
  return opening;
}

/** Forgets the cached handle, so that the next call prepares the database again. For tests. */
export function resetDatabaseCache(): void {
  opening = undefined;
}

export function rowToTask(row: TaskRow): Task {
  return {
    id: row.id,
    title: row.title,
    date: row.date ?? null,
    completed: row.completed !== 0,
    createdAt: row.createdAt,
    orderIndex: row.orderIndex,
    originalDate: row.originalDate ?? null,
  };
}

export async function getSetting(key: string): Promise<string | null> {
  const db = await openDatabase();
  const rows = await db.select<{ value: string }>("SELECT value FROM settings WHERE key = ?", [key]);
  return rows[0]?.value ?? null;
}

export async function deleteSetting(key: string): Promise<void> {
  const db = await openDatabase();
  await db.execute("DELETE FROM settings WHERE key = ?", [key]);
}

export async function putSetting(key: string, value: string): Promise<void> {
  const db = await openDatabase();
  await db.execute(
    "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    [key, value],
  );
}

export async function loadTheme(): Promise<ThemeName> {
  const stored = await getSetting("theme");
  return stored !== null && isThemeName(stored) ? stored : DEFAULT_THEME;
}

/** Stores the name unchecked; `loadTheme` decides what a stored value is worth. */
export async function saveTheme(name: string): Promise<void> {
  await putSetting("theme", name);
}
