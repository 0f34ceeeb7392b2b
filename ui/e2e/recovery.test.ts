// A task database that cannot be opened: the window says so in plain words, offers the newest
// snapshot that passes the check with its task count, and its button brings the plan back while
// the damaged file is kept. Any other start-up failure keeps the bare "启动失败: " message.
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { startDevhost } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import { createTables, DB, dayKey, exec, rowTitles, seedTasks, selectRows } from "./plan";

const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);
const SNAPSHOT = "vornel-20260317-090000.db";
const TITLES = ["买牛奶", "写周报", "交电费"];

let planner: Planner | undefined;
const folders: string[] = [];

afterEach(async () => {
  await planner?.close();
  planner = undefined;
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

/** A configuration folder whose database holds the three tasks for today, written by a devhost. */
async function plannedFolder(): Promise<string> {
  const configDir = mkdtempSync(join(tmpdir(), "zefko-recover-"));
  folders.push(configDir);
  const host = await startDevhost({ configDir });
  try {
    await seedTasks(
      host,
      TITLES.map((title) => ({ title, date: TODAY })),
    );
    // Many more days of tasks, so that the file spans pages enough to be cut or bent in the middle;
    // in one transaction, one write to the disk.
    await exec(host, "BEGIN");
    await seedTasks(
      host,
      Array.from({ length: 200 }, (_, i) => ({
        title: `往事 ${i} ${"·".repeat(40)}`,
        date: TODAY - 400 - i,
        completed: true,
      })),
    );
    await exec(host, "COMMIT");
  } finally {
    await host.stop();
  }
  return configDir;
}

/** Keeps the folder's database as yesterday's snapshot, as the host names its own. */
function keepSnapshot(configDir: string): void {
  mkdirSync(join(configDir, "backups"), { recursive: true });
  copyFileSync(join(configDir, "vornel.db"), join(configDir, "backups", SNAPSHOT));
}

function pageSize(bytes: Buffer): number {
  const size = bytes.readUInt16BE(16);
  return size === 1 ? 65536 : size;
}

interface Damage {
  name: string;
  spoil(sound: Buffer): Buffer;
  reason: string;
}

const DAMAGES: Damage[] = [
  {
    name: "a file that is no database",
    spoil: (sound) => Buffer.from("周一：买牛奶，交电费。\n".repeat(Math.ceil(sound.length / 30))),
    reason: "文件里已经不是任务数据",
  },
  {
    name: "a file cut off half-way",
    spoil: (sound) => sound.subarray(0, Math.floor(sound.length / 2)),
    reason: "文件不完整",
  },
  {
    name: "a file with damaged pages",
    spoil: (sound) => {
      const bent = Buffer.from(sound);
      const page = pageSize(sound);
      bent.fill(0x5a, 2 * page, Math.min(4 * page, bent.length));
      return bent;
    },
    reason: "文件有一部分已损坏",
  },
];

function damagedCopies(configDir: string): string[] {
  return readdirSync(join(configDir, "backups")).filter((name) =>
    /^vornel-damaged-\d{8}-\d{6}\.db$/.test(name),
  );
}

describe("a task database that cannot be opened", () => {
  for (const damage of DAMAGES) {
    it(`${damage.name}: names the newest sound snapshot, restores it on a click and keeps the damaged file`, async () => {
      const configDir = await plannedFolder();
      keepSnapshot(configDir);
      const sound = readFileSync(join(configDir, "vornel.db"));
      const damaged = damage.spoil(sound);
      writeFileSync(join(configDir, "vornel.db"), damaged);
      writeFileSync(join(configDir, "theme.txt"), "DarkGreen");

      planner = await openPlanner({ now: WED, configDir });
      const { page, host } = planner;
      await page.waitForSelector(".recovery");
      expect(await page.locator(".fatal").count()).toBe(0);
      expect(await page.textContent(".recovery-title")).toBe("无法打开任务数据库");
      expect(await page.textContent(".recovery-reason")).toContain(damage.reason);
      expect(await page.textContent(".recovery-offer")).toBe(
        "可以恢复到 2026年3月17日 09:00 的快照，其中有 203 项任务；之后的改动无法找回。",
      );
      // The user's theme, although the page's own setting cannot be read.
      expect(await page.getAttribute("html", "data-theme")).toBe("DarkGreen");
      expect(readFileSync(join(configDir, "vornel.db")).equals(damaged)).toBe(true);

      await page.click(".recovery-restore");
      await expect.poll(() => rowTitles(page, "today"), { timeout: 15_000 }).toEqual(TITLES);
      expect(await page.locator(".recovery").count()).toBe(0);
      const counted = await selectRows<{ n: number }>(host, "SELECT count(*) AS n FROM tasks");
      expect(counted).toEqual([{ n: 203 }]);

      const kept = damagedCopies(configDir);
      expect(kept).toHaveLength(1);
      expect(readFileSync(join(configDir, "backups", kept[0])).equals(damaged)).toBe(true);
      expect(planner.consoleMessages.filter((m) => m.startsWith("pageerror"))).toEqual([]);
    });
  }

  it("passes over a damaged newer snapshot for the one before it", async () => {
    const configDir = await plannedFolder();
    keepSnapshot(configDir);
    writeFileSync(join(configDir, "backups", "vornel-20260318-080000.db"), "not a database at all");
    writeFileSync(join(configDir, "vornel.db"), DAMAGES[1].spoil(readFileSync(join(configDir, "vornel.db"))));

    planner = await openPlanner({ now: WED, configDir });
    const { page } = planner;
    await page.waitForSelector(".recovery");
    expect(await page.textContent(".recovery-offer")).toContain("2026年3月17日 09:00");
    expect(await page.locator(".recovery-note").first().textContent()).toBe(
      "更新的 1 个快照也已损坏，已跳过。",
    );
    await page.click(".recovery-restore");
    await expect.poll(() => rowTitles(page, "today"), { timeout: 15_000 }).toEqual(TITLES);
  });

  it("without a snapshot says so, shows where the damaged file is and leaves it alone", async () => {
    const configDir = await plannedFolder();
    const damaged = DAMAGES[0].spoil(readFileSync(join(configDir, "vornel.db")));
    writeFileSync(join(configDir, "vornel.db"), damaged);

    planner = await openPlanner({ now: WED, configDir });
    const { page } = planner;
    await page.waitForSelector(".recovery");
    expect(await page.textContent(".recovery-title")).toBe("无法打开任务数据库");
    expect(await page.textContent(".recovery-offer")).toBe("没有可以恢复的快照。");
    expect(await page.textContent(".recovery-path")).toBe(join(configDir, "vornel.db"));
    expect(await page.locator(".recovery-restore").count()).toBe(0);
    // Without a theme file the host's choice is the default theme.
    expect(await page.getAttribute("html", "data-theme")).toBe("DeepGray");
    expect(readFileSync(join(configDir, "vornel.db")).equals(damaged)).toBe(true);
  });
});

describe("any other start-up failure", () => {
  it("keeps the bare failure message when the database opens but the start fails", async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        // A sound file whose tasks table lacks the planner's columns: the upgrade fails on it.
        await exec(host, "CREATE TABLE tasks (id TEXT PRIMARY KEY)");
        await createTables(host);
        await exec(host, "INSERT INTO tasks (id) VALUES ('x')");
        await host.bridge("sql.close", { db: DB });
      },
    });
    const { page } = planner;
    await page.waitForSelector("#app .fatal");
    expect(await page.textContent("#app .fatal")).toMatch(/^启动失败: \S/);
    expect(await page.locator(".recovery").count()).toBe(0);
  });
});
