import { type BridgeAnswerError, BridgeError, call } from "./bridge";

export type SqlValue = number | string | null;

interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** One read of a batch: its statement and the values bound to its placeholders. */
interface Statement {
  query: string;
  values?: SqlValue[];
}

type BatchAnswer = { ok: true; value: unknown[] } | { ok: false; error: BridgeAnswerError };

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

  /**
   * Several reads in one round trip, all seeing the database at one moment: for each statement,
   * in order, its rows or the BridgeError it failed with.
   */
  async selectBatch(statements: readonly Statement[]): Promise<(unknown[] | BridgeError)[]> {
    const answers = await call<BatchAnswer[]>("sql.batch", {
      db: this.path,
      statements: statements.map(({ query, values }) => ({ query, values: values ?? [] })),
    });
    return answers.map((answer) => (answer.ok ? answer.value : new BridgeError(answer.error)));
  }

  close(): Promise<null> {
    return call<null>("sql.close", { db: this.path });
  }
}
