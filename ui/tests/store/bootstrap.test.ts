import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { listAllTasks, openDatabase, resetDatabaseCache, rollOverOverdueTasks } from "../../src/store";
import { exec, rows, useFreshHost } from "./host";

interface Column {
  name: string;
  type: string;
  notnull: number;
  dflt_value: string | null;
  pk: number;
}

const OLD_TASKS_TABLE = `CREATE TABLE tasks (
  id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL DEFAULT 0,
  createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL)`;

const OLD_INSERT =
  "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex) VALUES (?, ?, ?, ?, ?, ?)";

function columns(list: Column[]): unknown[] {
  return list.map((c) => [c.name, c.type, c.notnull, c.dflt_value, c.pk]);
}

describe("a first start", () => {
  const parent = mkdtempSync(join(tmpdir(), "zefko-store-"));
  const configDir = join(parent, "missing", "com.vornel.desktop");
  const host = useFreshHost({ configDir });
  afterAll(() => rmSync(parent, { recursive: true, force: true }));

  it("creates the database file and both tables, with only the primary keys as indexes", async () => {
    expect(existsSync(join(configDir, "vornel.db"))).toBe(false);
    await openDatabase();
    expect(existsSync(join(configDir, "vornel.db"))).toBe(true);

    expect(columns(await rows<Column>(host(), "PRAGMA table_info(tasks)"))).toEqual([
      ["id", "TEXT", 0, null, 1],
      ["title", "TEXT", 1, null, 0],
      ["date", "INTEGER", 0, null, 0],
      ["completed", "INTEGER", 1, "0", 0],
      ["createdAt", "INTEGER", 1, null, 0],
      ["orderIndex", "REAL", 1, null, 0],
      ["originalDate", "INTEGER", 0, null, 0],
    ]);
    expect(columns(await rows<Column>(host(), "PRAGMA table_info(settings)"))).toEqual([
      ["key", "TEXT", 0, null, 1],
      ["value", "TEXT", 1, null, 0],
    ]);
    const indexes = await rows<{ name: string }>(
      host(),
      "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name",
    );
    expect(indexes.map((i) => i.name)).toEqual(["sqlite_autoindex_settings_1", "sqlite_autoindex_tasks_1"]);
  });

  it("returns the same handle on later calls", async () => {
    expect(await openDatabase()).toBe(await openDatabase());
  });
});

describe("an older file whose tasks lack originalDate", () => {
  const host = useFreshHost();

  it("is brought up to date once, even when the first calls overlap", async () => {
    await exec(host(), OLD_TASKS_TABLE);
    await exec(host(), OLD_INSERT, ["dated", "A", 20800, 0, 1, 1]);
    await exec(host(), OLD_INSERT, ["done", "B", 20790, 1, 2, 1]);
    await exec(host(), OLD_INSERT, ["undecided", "C", null, 0, 3, 1]);

    // Two separate upgrades would both try to add the column, and the second would fail.
    const [handle, tasks] = await Promise.all([openDatabase(), listAllTasks()]);
    expect(handle).toBe(await openDatabase());
    expect(tasks.map((t) => [t.id, t.date, t.originalDate])).toEqual([
      ["done", 20790, 20790],
      ["dated", 20800, 20800],
      ["undecided", null, null],
    ]);
    const names = (await rows<Column>(host(), "PRAGMA table_info(tasks)")).map((c) => c.name);
    expect(names.filter((n) => n === "originalDate")).toHaveLength(1);
  });

  it("is left alone when opened again", async () => {
    // After a roll-over date and originalDate differ; a repeated copy would erase the difference.
    expect(await rollOverOverdueTasks(20805)).toBe(1);
    const before = await rows(host(), "SELECT * FROM tasks ORDER BY id");
    resetDatabaseCache();
    await openDatabase();
    expect(await rows(host(), "SELECT * FROM tasks ORDER BY id")).toEqual(before);
    expect(before).toContainEqual(expect.objectContaining({ id: "dated", date: 20805, originalDate: 20800 }));
  });
});

describe("an upgrade that fails halfway", () => {
  const host = useFreshHost();

  it("leaves the old layout, caches nothing, and succeeds on the next call", async () => {
    await exec(host(), OLD_TASKS_TABLE);
    await exec(host(), OLD_INSERT, ["dated", "A", 20800, 0, 1, 1]);
    // The column can be added, but copying the dates into it fails.
    await exec(
      host(),
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'update refused'); END",
    );

    await expect(openDatabase()).rejects.toThrow(/update refused/);
    const names = (await rows<Column>(host(), "PRAGMA table_info(tasks)")).map((c) => c.name);
    expect(names).not.toContain("originalDate");

    await exec(host(), "DROP TRIGGER refuse_update");
    const tasks = await listAllTasks();
    expect(tasks.map((t) => [t.id, t.date, t.originalDate])).toEqual([["dated", 20800, 20800]]);
  });
});
