import { call } from "./bridge";

export type SqlValue = number | string | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A database reached through the host's SQL bridge; the connection string is the handle. */
export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    const handle = await call<string>("sql.load", { db: path });
    return new Database(handle);
  }

  execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    return call<ExecuteResult>("sql.execute", { db: this.path, query, values });
  }

  select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return call<T[]>("sql.select", { db: this.path, query, values });
  }

  close(): Promise<null> {
    return call<null>("sql.close", { db: this.path });
  }
}
