// The store's side of the rules the host implements too, on the same table of cases and on a real
// SQLite file behind a devhost, compared with the host's results: where added tasks land in a
// day's order, and how an older file is brought up to date, also while another program upgrades
// the same file.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { addTask, openDatabase, resetDatabaseCache } from "../../src/store";
import type { Devhost } from "../devhost";
import { cases, type HostAnswers, holdUpgrade, hostAnswers, LANDED, type Upgraded } from "../planRules";
import { exec, rows, useFreshHost } from "./host";

let answers: HostAnswers;

beforeAll(() => {
  answers = hostAnswers();
});

// Each case starts from a file without tables, opened afresh by the store.
async function emptyFile(host: Devhost): Promise<void> {
  await exec(host, "DROP TABLE IF EXISTS tasks");
  await exec(host, "DROP TABLE IF EXISTS settings");
  resetDatabaseCache();
}

async function upgraded(host: Devhost): Promise<Upgraded> {
  return {
    columns: await rows(host, "PRAGMA table_info(tasks)"),
    tables: await rows(host, "SELECT type, name, sql FROM sqlite_master ORDER BY name"),
    tasks: await rows(host, "SELECT * FROM tasks ORDER BY id"),
  };
}

describe("adding a task", () => {
  const host = useFreshHost();
  afterEach(() => resetDatabaseCache());

  it.each(cases.adds.map((plan, i) => [i, plan.name] as const))(
    "in case %i, %s, lands where the host puts it",
    async (i) => {
      const plan = cases.adds[i];
      await emptyFile(host());
      await openDatabase();
      for (const [n, row] of (plan.seed ?? []).entries()) {
        await exec(
          host(),
          "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?)",
          [
            row.id,
            row.title,
            row.date,
            row.completed ?? 0,
            1000 + n,
            row.orderIndex,
            row.originalDate === undefined ? row.date : row.originalDate,
          ],
        );
      }
      const added: boolean[] = [];
      for (const add of plan.add) added.push((await addTask(add.title, add.day)) !== null);
      expect(added).toEqual(answers.adds[i].added);
      expect(await rows(host(), LANDED)).toEqual(answers.adds[i].rows);
    },
  );
});

describe("opening a file", () => {
  const host = useFreshHost();
  afterEach(() => resetDatabaseCache());

  it.each(cases.upgrades.map((plan, i) => [i, plan.name] as const))(
    "of case %i, %s, leaves what the host leaves",
    async (i) => {
      await emptyFile(host());
      for (const statement of cases.upgrades[i].before) await exec(host(), statement);
      await openDatabase();
      expect(await upgraded(host())).toEqual(answers.upgrades[i]);
    },
  );
});

describe("an older file that another program upgrades at the same moment", () => {
  const host = useFreshHost();

  it("is opened without a second column, the other program's upgrade kept", async () => {
    const older = cases.upgrades.find((plan) => plan.name === "an older file");
    if (!older) throw new Error("the cases lack an older file");
    for (const statement of older.before) await exec(host(), statement);

    // The other program holds the write lock with the column added; the store's first look
    // finds no column, and its own upgrade waits for the lock.
    const other = await holdUpgrade(host().configDir);
    resetDatabaseCache();
    const opening = openDatabase();
    await new Promise((done) => setTimeout(done, 300));
    await other.commit();
    await opening;

    const after = await upgraded(host());
    expect(after).toEqual(answers.upgrades[cases.upgrades.indexOf(older)]);
  });
});
