// What sync keeps beside the tasks table, in tables of its own (the tasks table keeps its
// columns, so older versions still read the file): per task its object's address, ETag, the
// last agreed copy and the server's last text; per task the time of its last local change,
// kept by triggers; the account and the collection's sync token in `settings`.
import { call } from "../shell";
import { deleteSetting, getSetting, openDatabase, putSetting } from "../store/database";
import type { TaskFields } from "./fields";

export interface SyncItem {
  id: string;
  url: string;
  /** null after a restore, or when the server gave none: compare with the server's copy. */
  etag: string | null;
  /** The last agreed copy: the base of the next merge. */
  base: TaskFields;
  /** The server's copy as last seen or written: what unknown properties are kept from. */
  ics: string;
}

export interface SyncAccountSettings {
  server: string;
  user: string;
  /** The to-do calendar's address; null until one is chosen. */
  calendar: string | null;
  calendarName: string | null;
}

const KEYS = {
  server: "sync.server",
  user: "sync.user",
  calendar: "sync.calendar",
  calendarName: "sync.calendarName",
  token: "sync.token",
  lastSync: "sync.lastSync",
} as const;

// Local change times: the write's own clock, in ms, whoever wrote the row.
const NOW_MS = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

const SCHEMA = [
  `CREATE TABLE IF NOT EXISTS sync_items (
    id TEXT PRIMARY KEY,
    url TEXT NOT NULL,
    etag TEXT,
    base TEXT NOT NULL,
    ics TEXT NOT NULL
  )`,
  "CREATE TABLE IF NOT EXISTS sync_changes (id TEXT PRIMARY KEY, changedAt INTEGER NOT NULL)",
  ...["INSERT", "UPDATE", "DELETE"].map(
    (event) =>
      `CREATE TRIGGER IF NOT EXISTS sync_task_${event.toLowerCase()} AFTER ${event} ON tasks BEGIN ` +
      `INSERT INTO sync_changes (id, changedAt) VALUES (${event === "DELETE" ? "OLD" : "NEW"}.id, ${NOW_MS}) ` +
      "ON CONFLICT(id) DO UPDATE SET changedAt = excluded.changedAt; END",
  ),
];

/** Creates what sync keeps, after the host took a snapshot of the plan as it was. */
export async function prepareSyncTables(): Promise<void> {
  const db = await openDatabase();
  const present = await db.select<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE name IN ('sync_items', 'sync_changes', 'sync_task_insert', 'sync_task_update', 'sync_task_delete')",
  );
  if (present.length === 5) return;
  await call("sync.snapshot");
  for (const statement of SCHEMA) await db.execute(statement);
}

/** Removes what sync kept; the tasks stay as they are. */
export async function dropSyncTables(): Promise<void> {
  const db = await openDatabase();
  for (const event of ["insert", "update", "delete"])
    await db.execute(`DROP TRIGGER IF EXISTS sync_task_${event}`);
  await db.execute("DROP TABLE IF EXISTS sync_items");
  await db.execute("DROP TABLE IF EXISTS sync_changes");
  for (const key of Object.values(KEYS)) await deleteSetting(key);
}

export async function loadAccountSettings(): Promise<SyncAccountSettings | null> {
  // One read: it runs at every start, also with sync off.
  const db = await openDatabase();
  const rows = await db.select<{ key: string; value: string }>(
    "SELECT key, value FROM settings WHERE key IN (?, ?, ?, ?)",
    [KEYS.server, KEYS.user, KEYS.calendar, KEYS.calendarName],
  );
  const value = (key: string) => rows.find((r) => r.key === key)?.value ?? null;
  const server = value(KEYS.server);
  if (server === null) return null;
  return {
    server,
    user: value(KEYS.user) ?? "",
    calendar: value(KEYS.calendar),
    calendarName: value(KEYS.calendarName),
  };
}

export async function saveAccountSettings(account: SyncAccountSettings): Promise<void> {
  await putSetting(KEYS.server, account.server);
  await putSetting(KEYS.user, account.user);
  if (account.calendar === null) await deleteSetting(KEYS.calendar);
  else await putSetting(KEYS.calendar, account.calendar);
  if (account.calendarName === null) await deleteSetting(KEYS.calendarName);
  else await putSetting(KEYS.calendarName, account.calendarName);
}

export const getSyncToken = () => getSetting(KEYS.token);
export async function setSyncToken(token: string | null): Promise<void> {
  if (token === null) await deleteSetting(KEYS.token);
  else await putSetting(KEYS.token, token);
}

export async function getLastSync(): Promise<number | null> {
  const value = await getSetting(KEYS.lastSync);
  return value === null ? null : Number(value);
}
export const setLastSync = (ms: number) => putSetting(KEYS.lastSync, String(ms));

interface ItemRow {
  id: string;
  url: string;
  etag: string | null;
  base: string;
  ics: string;
}

export async function loadItems(): Promise<Map<string, SyncItem>> {
  const db = await openDatabase();
  const rows = await db.select<ItemRow>("SELECT id, url, etag, base, ics FROM sync_items");
  return new Map(rows.map((r) => [r.id, { ...r, base: JSON.parse(r.base) as TaskFields }]));
}

export async function putItem(item: SyncItem): Promise<void> {
  const db = await openDatabase();
  await db.execute(
    "INSERT INTO sync_items (id, url, etag, base, ics) VALUES (?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET " +
      "url = excluded.url, etag = excluded.etag, base = excluded.base, ics = excluded.ics",
    [item.id, item.url, item.etag, JSON.stringify(item.base), item.ics],
  );
}

export async function removeItem(id: string): Promise<void> {
  const db = await openDatabase();
  await db.execute("DELETE FROM sync_items WHERE id = ?", [id]);
}

export async function localChangeTimes(): Promise<Map<string, number>> {
  const db = await openDatabase();
  const rows = await db.select<{ id: string; changedAt: number }>("SELECT id, changedAt FROM sync_changes");
  return new Map(rows.map((r) => [r.id, r.changedAt]));
}

/** The latest local change of any task, ms; 0 when none is recorded. */
export async function latestLocalChange(): Promise<number> {
  const db = await openDatabase();
  const rows = await db.select<{ v: number | null }>("SELECT MAX(changedAt) AS v FROM sync_changes");
  return rows[0]?.v ?? 0;
}
