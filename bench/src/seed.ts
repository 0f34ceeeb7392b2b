// Databases of a given size, made by the page's own store code over a devhost: the page's
// bootstrap creates the tables, then the tasks go in by plain INSERTs in one transaction.
import { randomUUID } from "node:crypto";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { SqlValue } from "../../ui/src/shell";
import { useDevhost } from "../../ui/src/shell";
import { DATABASE_FILE, openDatabase, resetDatabaseCache } from "../../ui/src/store";
import { startDevhost } from "../../ui/tests/devhost";
import { seedPlan } from "./seedplan";

const ROWS_PER_STATEMENT = 500;

export interface Paths {
  devhost: string;
  uiDist: string;
}

/** A configuration folder holding vornel.db with the tasks of `seedPlan(count, now)`. */
export async function seedDatabase(paths: Paths, dir: string, count: number): Promise<string> {
  mkdirSync(dir, { recursive: true });
  const host = await startDevhost({ configDir: dir, assets: paths.uiDist, env: {} });
  try {
    useDevhost(host.origin, host.token);
    resetDatabaseCache();
    const db = await openDatabase();
    const plan = seedPlan(count, new Date());
    await db.execute("BEGIN");
    for (let start = 0; start < count; start += ROWS_PER_STATEMENT) {
      const values: SqlValue[] = [];
      const end = Math.min(count, start + ROWS_PER_STATEMENT);
      for (const row of plan.slice(start, end)) {
        values.push(
          randomUUID(),
          row.title,
          row.day,
          row.done ? 1 : 0,
          row.createdAt,
          row.orderIndex,
          row.day,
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
  return join(dir, DATABASE_FILE);
}

/** Puts a seeded database where the native program looks for it under this XDG config folder. */
export function installDatabase(database: string, xdgConfigHome: string): void {
  const folder = join(xdgConfigHome, "com.vornel.desktop");
  mkdirSync(folder, { recursive: true });
  copyFileSync(database, join(folder, DATABASE_FILE));
}
