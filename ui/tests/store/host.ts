// Each store test file gets its own devhost (a real SQLite file in a fresh folder), and the
// store's cached handle is dropped so that the file starts from an unopened database.
import { afterAll, beforeAll } from "vitest";
import { type SqlValue, useDevhost } from "../../src/shell";
import { resetDatabaseCache } from "../../src/store";
import { type Devhost, startDevhost } from "../devhost";

export const DB = "sqlite:vornel.db";

export function useFreshHost(options?: Parameters<typeof startDevhost>[0]): () => Devhost {
  let host: Devhost | undefined;
  beforeAll(async () => {
    host = await startDevhost(options);
    useDevhost(host.origin, host.token);
    resetDatabaseCache();
  });
  afterAll(async () => {
    await host?.stop();
  });
  return () => {
    if (!host) throw new Error("the devhost has not started");
    return host;
  };
}

/** Runs a statement beside the store, on the same host connection. */
export function exec(
  host: Devhost,
  query: string,
  values: SqlValue[] = [],
): Promise<{ rowsAffected: number }> {
  return host.bridge("sql.execute", { db: DB, query, values });
}

export function rows<T>(host: Devhost, query: string, values: SqlValue[] = []): Promise<T[]> {
  return host.bridge<T[]>("sql.select", { db: DB, query, values });
}

export interface SeedTask {
  id: string;
  title?: string;
  date: number | null;
  completed?: number;
  createdAt?: number;
  orderIndex?: number;
  originalDate?: number | null;
}

/** Writes task rows exactly as given, so that orders and flags are under the test's control. */
export async function seedTasks(host: Devhost, tasks: SeedTask[]): Promise<void> {
  for (const [i, task] of tasks.entries()) {
    await exec(
      host,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?)",
      [
        task.id,
        task.title ?? task.id,
        task.date,
        task.completed ?? 0,
        task.createdAt ?? 1_000 + i,
        task.orderIndex ?? 1,
        task.originalDate === undefined ? task.date : task.originalDate,
      ],
    );
  }
}
