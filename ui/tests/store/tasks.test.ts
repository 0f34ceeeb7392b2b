import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { BridgeError } from "../../src/shell";
import {
  addTask,
  countTasksPerDay,
  deleteTask,
  inboxTasks,
  listAllTasks,
  listInboxTasks,
  listTasksForDay,
  listTasksInRange,
  moveTaskToDay,
  nextOrderIndex,
  openDatabase,
  type Query,
  renameTask,
  rollOverOverdueTasks,
  runQueries,
  runQuery,
  setTaskCompleted,
  tasksForDay,
  tasksInRange,
  tasksPerDay,
} from "../../src/store";
import { exec, rows, seedTasks, useFreshHost } from "./host";

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const D = 20801; // 2026-12-14, a Monday

describe("task operations on a real database", () => {
  const host = useFreshHost();
  beforeAll(async () => {
    await openDatabase();
  });
  beforeEach(async () => {
    await exec(host(), "DELETE FROM tasks");
  });

  it.each([
    ["1 a day", D as number | null],
    ["2 the undecided box", null],
  ])(
    "case %s: added tasks get orderIndex 1, then 2, and start unfinished on their planned day",
    async (_, day) => {
      const before = Date.now();
      await addTask("first", day);
      await addTask("second", day);
      const after = Date.now();
      const tasks = day === null ? await listInboxTasks() : await listTasksForDay(day);
      expect(tasks.map((t) => [t.title, t.orderIndex, t.date, t.originalDate, t.completed])).toEqual([
        ["first", 1, day, day, false],
        ["second", 2, day, day, false],
      ]);
      for (const task of tasks) {
        expect(task.id).toMatch(UUID_V4);
        expect(task.createdAt).toBeGreaterThanOrEqual(before);
        expect(task.createdAt).toBeLessThanOrEqual(after);
      }
      expect(await nextOrderIndex(day)).toBe(2);
    },
  );

  it("counts a day's largest orderIndex apart from other days and the undecided box", async () => {
    await seedTasks(host(), [
      { id: "a", date: D, orderIndex: 2.5 },
      { id: "b", date: D + 1, orderIndex: 9 },
      { id: "c", date: null, orderIndex: 7 },
    ]);
    expect(await nextOrderIndex(D)).toBe(2.5);
    expect(await nextOrderIndex(D - 1)).toBe(0);
    expect(await nextOrderIndex(null)).toBe(7);
  });

  it("stores titles trimmed and adds nothing for a blank title", async () => {
    await addTask("\u3000\u3000买菜\u3000", D);
    await addTask("  a\u3000b  ", null);
    for (const blank of ["", "   ", "\u3000\u3000", "\t\n\r", "\u00a0\ufeff"]) {
      await addTask(blank, D);
      await addTask(blank, null);
    }
    expect((await listAllTasks()).map((t) => [t.title, t.date])).toEqual([
      ["买菜", D],
      ["a\u3000b", null],
    ]);
  });

  it("stores titles with quotes and statement text as they are", async () => {
    const title = "Robert'); DROP TABLE tasks; --";
    await addTask(title, D);
    expect((await listTasksForDay(D)).map((t) => t.title)).toEqual([title]);
  });

  it("renames with the trimmed title and keeps the old one for a blank title", async () => {
    await seedTasks(host(), [{ id: "a", title: "old", date: D }]);
    await renameTask("a", "\u3000new\u3000");
    expect((await listTasksForDay(D))[0].title).toBe("new");
    await renameTask("a", "\u3000 \t");
    expect((await listTasksForDay(D))[0].title).toBe("new");
  });

  it("ticks, unticks and deletes by id; unknown ids change nothing", async () => {
    await seedTasks(host(), [
      { id: "a", date: D },
      { id: "b", date: D },
    ]);
    await setTaskCompleted("a", true);
    expect(await rows(host(), "SELECT id, completed FROM tasks ORDER BY id")).toEqual([
      { id: "a", completed: 1 },
      { id: "b", completed: 0 },
    ]);
    await setTaskCompleted("a", false);
    expect((await listTasksForDay(D)).map((t) => t.completed)).toEqual([false, false]);
    await setTaskCompleted("missing", true);
    await deleteTask("missing");
    await deleteTask("b");
    expect((await listAllTasks()).map((t) => [t.id, t.completed])).toEqual([["a", false]]);
  });

  it("orders a day's tasks by orderIndex, then createdAt, and keeps to the asked days", async () => {
    await seedTasks(host(), [
      { id: "b", date: D, orderIndex: 1, createdAt: 200 },
      { id: "a", date: D, orderIndex: 1, createdAt: 100 },
      { id: "c", date: D, orderIndex: 0.5, createdAt: 300 },
      { id: "d", date: D, orderIndex: 2, createdAt: 50 },
      { id: "before", date: D - 1, orderIndex: 3 },
      { id: "after", date: D + 1, orderIndex: 0 },
      { id: "later", date: D + 2, orderIndex: 0 },
      { id: "inbox-2", date: null, orderIndex: 2, createdAt: 1 },
      { id: "inbox-1", date: null, orderIndex: 1, createdAt: 9 },
    ]);
    expect((await listTasksForDay(D)).map((t) => t.id)).toEqual(["c", "a", "b", "d"]);
    expect((await listTasksInRange(D - 1, D + 1)).map((t) => t.id)).toEqual([
      "before",
      "c",
      "a",
      "b",
      "d",
      "after",
    ]);
    expect((await listInboxTasks()).map((t) => t.id)).toEqual(["inbox-1", "inbox-2"]);
  });

  it("counts a week's tasks per day, done or not, only for days that have some", async () => {
    const monday = D;
    await seedTasks(host(), [
      { id: "mon-1", date: monday },
      { id: "mon-2", date: monday, completed: 1 },
      { id: "fri", date: monday + 4 },
      { id: "sunday-before", date: monday - 1 },
      { id: "monday-after", date: monday + 7 },
      { id: "inbox", date: null },
    ]);
    const counts = await countTasksPerDay(monday, monday + 6);
    expect([...counts].sort((x, y) => x.date - y.date)).toEqual([
      { date: monday, count: 2 },
      { date: monday + 4, count: 1 },
    ]);
  });

  it("lists every task by day with the undecided box last, after even far-off days", async () => {
    await seedTasks(host(), [
      { id: "inbox-1", date: null, orderIndex: 1 },
      { id: "far", date: D + 36500 },
      { id: "past-2", date: D - 400, orderIndex: 2 },
      { id: "past-1", date: D - 400, orderIndex: 1 },
      { id: "inbox-0", date: null, orderIndex: 0.5 },
      { id: "today", date: D },
    ]);
    expect((await listAllTasks()).map((t) => t.id)).toEqual([
      "past-1",
      "past-2",
      "today",
      "far",
      "inbox-0",
      "inbox-1",
    ]);
  });

  it("moves an undecided task to the end of a day and makes that day its planned day", async () => {
    await seedTasks(host(), [
      { id: "one", date: D, orderIndex: 1 },
      { id: "two", date: D, orderIndex: 2, completed: 1 },
      { id: "three", date: D, orderIndex: 3, originalDate: D - 2 },
      { id: "other-day", date: D + 1, orderIndex: 8 },
      { id: "undecided", date: null, orderIndex: 1, createdAt: 1 },
    ]);
    await moveTaskToDay("undecided", D);
    const day = await listTasksForDay(D);
    expect(day.map((t) => t.id)).toEqual(["one", "two", "three", "undecided"]);
    expect(day[3]).toMatchObject({ date: D, originalDate: D, orderIndex: 4, createdAt: 1, completed: false });
    expect(await listInboxTasks()).toEqual([]);
  });

  it("rolls only unfinished tasks of earlier days forward, keeping their planned day and order", async () => {
    await seedTasks(host(), [
      { id: "overdue", date: D - 3, orderIndex: 5, createdAt: 10 },
      { id: "done", date: D - 3, completed: 1 },
      { id: "rolled-before", date: D - 1, originalDate: D - 5, orderIndex: 1, createdAt: 20 },
      { id: "today", date: D, orderIndex: 2, createdAt: 30 },
      { id: "tomorrow", date: D + 1 },
      { id: "undecided", date: null },
    ]);
    const untouched = await rows(
      host(),
      "SELECT * FROM tasks WHERE id IN ('done', 'today', 'tomorrow', 'undecided')",
    );

    expect(await rollOverOverdueTasks(D)).toBe(2);
    expect((await listTasksForDay(D)).map((t) => [t.id, t.originalDate, t.orderIndex])).toEqual([
      ["rolled-before", D - 5, 1],
      ["today", D, 2],
      ["overdue", D - 3, 5],
    ]);
    expect(
      await rows(host(), "SELECT * FROM tasks WHERE id IN ('done', 'today', 'tomorrow', 'undecided')"),
    ).toEqual(untouched);

    expect(await rollOverOverdueTasks(D)).toBe(0);
  });

  it("answers reads run together in one round trip exactly as each run alone", async () => {
    await seedTasks(host(), [
      { id: "a", date: D, orderIndex: 2 },
      { id: "b", date: D, orderIndex: 1, completed: 1 },
      { id: "c", date: D + 3, orderIndex: 1 },
      { id: "d", date: null, orderIndex: 1 },
      { id: "e", date: D + 40, orderIndex: 1 },
    ]);
    const queries = [
      tasksForDay(D),
      tasksInRange(D, D + 6),
      inboxTasks(),
      tasksPerDay(D, D + 6),
      tasksForDay(D + 1),
    ] as const;
    const alone = [];
    for (const query of queries) alone.push(await runQuery<unknown>(query));
    const together = await runQueries([...queries] as Query<unknown>[]);
    expect(together).toEqual(alone);
    expect((together[1] as { id: string }[]).map((t) => t.id)).toEqual(["b", "a", "c"]);
    expect(together[4]).toEqual([]);
  });

  it("fails reads run together with the first failing statement's failure", async () => {
    const broken = (table: string): Query<unknown[]> => ({
      query: `SELECT * FROM ${table}`,
      values: [],
      read: (rows) => rows,
    });
    const failure = await runQueries([tasksForDay(D), broken("nothing_one"), broken("nothing_two")]).catch(
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(BridgeError);
    expect((failure as Error).message).toMatch(/no such table: nothing_one/);
  });

  it("passes the host's failure on unchanged", async () => {
    await exec(host(), "DROP TABLE tasks");
    const statement = "SELECT * FROM tasks WHERE date IS NULL ORDER BY orderIndex ASC, createdAt ASC";
    const direct = await rows(host(), statement).catch((error: unknown) => error);
    const viaStore = await listInboxTasks().catch((error: unknown) => error);
    expect(viaStore).toBeInstanceOf(BridgeError);
    expect((viaStore as Error).message).toBe((direct as Error).message);
    expect((viaStore as Error).message).toMatch(/no such table: tasks/);
    await expect(addTask("x", D)).rejects.toThrow(/no such table: tasks/);
  });
});
