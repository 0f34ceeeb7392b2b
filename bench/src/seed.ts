// Databases of a given size, made by the page's own store code over a devhost: the page's
// bootstrap creates the tables, then the tasks go in by plain INSERTs in one transaction.
import { randomUUID } from "node:crypto";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { addDays, addMonths, dayKeyOf, firstOfMonth } from "../../ui/src/calendar";
import type { SqlValue } from "../../ui/src/shell";
import { useDevhost } from "../../ui/src/shell";
import { openDatabase, resetDatabaseCache } from "../../ui/src/store";
import { startDevhost } from "../../ui/tests/devhost";

const TITLES = [
  "回复邮件",
  "整理本周的会议纪要并发给团队",
  "买牛奶",
  "给妈妈打电话",
  "复习第三章笔记",
  "预约牙医",
  "准备周五的演示文稿初稿",
  "跑步 5 公里",
  "交电费",
  "读完《三体》第二部",
];
const ROWS_PER_STATEMENT = 500;

export interface Paths {
  devhost: string;
  uiDist: string;
}

/**
 * A configuration folder holding vornel.db with `count` tasks spread evenly over the days of the
 * current month, so that today, this week and the month all hold their share. Tasks of past days
 * are done (the start-up would otherwise roll them all onto today); a third of the others too.
 */
export async function seedDatabase(paths: Paths, dir: string, count: number): Promise<string> {
  mkdirSync(dir, { recursive: true });
  const host = await startDevhost({ configDir: dir, assets: paths.uiDist, env: {} });
  try {
    useDevhost(host.origin, host.token);
    resetDatabaseCache();
    const db = await openDatabase();
    const now = new Date();
    const today = dayKeyOf(now);
    const first = firstOfMonth(now);
    const firstDay = dayKeyOf(first);
    const days = dayKeyOf(addDays(addMonths(first, 1), -1)) - firstDay + 1;
    await db.execute("BEGIN");
    for (let start = 0; start < count; start += ROWS_PER_STATEMENT) {
      const values: SqlValue[] = [];
      const end = Math.min(count, start + ROWS_PER_STATEMENT);
      for (let i = start; i < end; i++) {
        const day = firstDay + (i % days);
        const done = day < today || i % 3 === 0;
        values.push(
          randomUUID(),
          `${TITLES[i % TITLES.length]} #${i + 1}`,
          day,
          done ? 1 : 0,
          now.getTime() - (count - i) * 1000,
          Math.floor(i / days) + 1,
          day,
        );
      }
      const rows = Array.from({ length: end - start }, () => "(?, ?, ?, ?, ?, ?, ?)").join(", ");
      await db.execute(
        `INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ${rows}`,
        values,
      );
    }
    await db.execute("COMMIT");
  } finally {
    resetDatabaseCache();
    await host.stop();
  }
  return join(dir, "vornel.db");
}

/** Puts a seeded database where the native program looks for it under this XDG config folder. */
export function installDatabase(database: string, xdgConfigHome: string): void {
  const folder = join(xdgConfigHome, "com.vornel.desktop");
  mkdirSync(folder, { recursive: true });
  copyFileSync(database, join(folder, "vornel.db"));
}
