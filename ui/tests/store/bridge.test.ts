// The page's bridge client against a real devhost: calls travel from TypeScript through the
// host core into a SQLite file and back; refusals arrive as Errors carrying the host's message.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BridgeError, call, Database, invoke, useDevhost } from "../../src/shell";
import { type Devhost, startDevhost } from "../devhost";

let host: Devhost;

beforeAll(async () => {
  host = await startDevhost();
  useDevhost(host.origin, host.token);
});

afterAll(async () => {
  await host?.stop();
});

/** What the host itself answers to a call, bypassing the client. */
async function rawAnswer(
  op: string,
  args: Record<string, unknown>,
): Promise<{ code: string; message: string }> {
  const res = await fetch(`${host.origin}/bridge`, {
    method: "POST",
    headers: { "X-Zefko-Token": host.token },
    body: JSON.stringify({ op, args }),
  });
  const answer = (await res.json()) as { ok: boolean; error: { code: string; message: string } };
  expect(answer.ok).toBe(false);
  return answer.error;
}

async function rejection(promise: Promise<unknown>): Promise<BridgeError> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(Error);
  expect(error).toBeInstanceOf(BridgeError);
  return error as BridgeError;
}

describe("a round trip to a SQLite file", () => {
  it("creates the file in the configuration folder, stores mixed values and reads them back by alias", async () => {
    const db = await Database.load("sqlite:vornel.db");
    expect(db.path).toBe("sqlite:vornel.db");
    await db.execute("CREATE TABLE things (label TEXT, amount REAL, count INTEGER, note TEXT)");
    expect(existsSync(join(host.configDir, "vornel.db"))).toBe(true);

    const label = `引号 "quoted" 'single' ; DROP TABLE things; -- \u{1F600}`;
    const first = await db.execute("INSERT INTO things (label, amount, count, note) VALUES (?, ?, ?, ?)", [
      label,
      -2.75,
      9_007_199_254_740_991,
      null,
    ]);
    expect(first).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    const second = await db.execute("INSERT INTO things (label, amount, count, note) VALUES (?, ?, ?, ?)", [
      "",
      0,
      -1,
      "second",
    ]);
    expect(second).toEqual({ rowsAffected: 1, lastInsertId: 2 });

    const rows = await db.select<Record<string, unknown>>(
      "SELECT note AS n, count AS c, amount AS a, label AS l, typeof(amount) AS t FROM things ORDER BY rowid",
    );
    expect(rows).toEqual([
      { n: null, c: 9_007_199_254_740_991, a: -2.75, l: label, t: "real" },
      { n: "second", c: -1, a: 0, l: "", t: "real" },
    ]);

    const changed = await db.execute("UPDATE things SET count = count + ? WHERE amount < ?", [1, 1]);
    expect(changed.rowsAffected).toBe(2);
    // Another client of the same file sees the same rows.
    const seen = await host.bridge<{ total: number }[]>("sql.select", {
      db: "sqlite:vornel.db",
      query: "SELECT SUM(count) AS total FROM things",
      values: [],
    });
    expect(seen).toEqual([{ total: 9_007_199_254_740_991 + 1 + 0 }]);
  });

  it("passes an SQLite failure on as a failed call and changes nothing", async () => {
    const db = await Database.load("sqlite:vornel.db");
    await db.execute("CREATE TABLE IF NOT EXISTS kept (v TEXT NOT NULL)");
    await db.execute("INSERT INTO kept (v) VALUES (?)", ["before"]);
    const error = await rejection(db.execute("INSERT INTO kept (v) VALUES (?)", [null]));
    expect(error.code).toBe("failed");
    expect(error.message).toMatch(/NOT NULL/);
    expect(await db.select("SELECT v FROM kept")).toEqual([{ v: "before" }]);
  });
});

describe("a batch of reads", () => {
  it("answers each statement's rows as a single select would, and a failing one with its own error", async () => {
    const db = await Database.load("sqlite:batch.db");
    await db.execute("CREATE TABLE n (v INTEGER, t TEXT)");
    await db.execute("INSERT INTO n (v, t) VALUES (1, '一'), (2, '二'), (3, '三')");
    const statements = [
      { query: "SELECT v, t FROM n WHERE v >= ? ORDER BY v", values: [2] },
      { query: "SELECT nope FROM n" },
      { query: "DELETE FROM n" },
      { query: "SELECT COUNT(*) AS c FROM n" },
    ];
    const [rows, missing, write, count] = await db.selectBatch(statements);
    expect(rows).toEqual(await db.select(statements[0].query, statements[0].values));
    expect(rows).toEqual([
      { v: 2, t: "二" },
      { v: 3, t: "三" },
    ]);
    expect(missing).toBeInstanceOf(BridgeError);
    expect((missing as BridgeError).code).toBe("failed");
    expect((missing as BridgeError).message).toContain("no such column: nope");
    expect(write).toBeInstanceOf(BridgeError);
    expect((write as BridgeError).code).toBe("bad-args");
    expect(count).toEqual([{ c: 3 }]);
    expect(await db.selectBatch([])).toEqual([]);
  });
});

describe("refused calls", () => {
  it.each<[string, string, Record<string, unknown>, string, RegExp]>([
    ["focusing the window", "window.setFocus", {}, "forbidden", /window\.setFocus/],
    [
      "keeping the window on top",
      "window.setAlwaysOnTop",
      { alwaysOnTop: false },
      "forbidden",
      /setAlwaysOnTop/,
    ],
    [
      "a statement without its query",
      "sql.execute",
      { db: "sqlite:vornel.db", values: [] },
      "bad-args",
      /sql\.execute.*query|query.*sql\.execute/,
    ],
    [
      "a query that is not text",
      "sql.select",
      { db: "sqlite:vornel.db", query: 7, values: [] },
      "bad-args",
      /sql\.select.*query/,
    ],
    [
      "a window size without its unit",
      "window.setSize",
      { width: 400, height: 600 },
      "bad-args",
      /window\.setSize.*unit/,
    ],
    ["an operation the host does not know", "window.teleport", {}, "unknown-op", /window\.teleport/],
  ])("%s rejects with the host's own message", async (_name, op, args, code, names) => {
    const hostSaid = await rawAnswer(op, args);
    const error = await rejection(call(op, args));
    expect(error.code).toBe(code);
    expect(error.message).toBe(hostSaid.message);
    expect(error.message).toMatch(names);
  });

  it("refuses an unknown host command and a command's missing argument", async () => {
    const unknown = await rejection(invoke("reboot_cmd"));
    expect(unknown.code).toBe("unknown-op");
    expect(unknown.message).toMatch(/reboot_cmd/);
    const missing = await rejection(invoke("set_theme_cmd", {}));
    expect(missing.code).toBe("bad-args");
    expect(missing.message).toMatch(/set_theme_cmd/);
    // A refused call leaves the theme file alone.
    expect(existsSync(join(host.configDir, "theme.txt"))).toBe(false);
  });
});

describe("the end of the host", () => {
  it("ends with code 0 when the tray's exit item is chosen, and stop() still removes its folders", async () => {
    const leaving = await startDevhost();
    await leaving.tray({ action: "menu", id: "exit" });
    expect(await leaving.exited()).toBe(0);
    await expect(leaving.state()).rejects.toThrow();
    await leaving.stop();
    expect(existsSync(leaving.configDir)).toBe(false);
    expect(existsSync(leaving.xdgConfigHome)).toBe(false);
  });
});
