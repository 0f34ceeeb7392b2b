// The rules that both the page and the host implement (the host's command line works without the
// page), run on one table of cases, planRules.json. The host's side is zefko-plan-rules, built
// with the host's tests: build/host/tests/zefko-plan-rules, or $ZEFKO_PLAN_RULES.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const CASES_FILE = resolve(here, "planRules.json");
const DEFAULT_BINARY = resolve(here, "../../build/host/tests/zefko-plan-rules");
const binary = () => process.env.ZEFKO_PLAN_RULES ?? DEFAULT_BINARY;

/** A task of an export case: a day key, or a day counted from the case's today. */
export interface CaseTask {
  title: string;
  date?: number | null;
  dateFromToday?: number;
  originalDateFromToday?: number;
  completed?: boolean;
}

export interface ExportCase {
  name: string;
  now: number;
  tasks: CaseTask[];
}

export interface SeedRow {
  id: string;
  title: string;
  date: number | null;
  orderIndex: number;
  completed?: number;
  originalDate?: number | null;
}

export interface AddCase {
  name: string;
  seed?: SeedRow[];
  add: { title: string; day: number | null }[];
}

export interface UpgradeCase {
  name: string;
  before: string[];
}

export interface Cases {
  titles: string[];
  exports: ExportCase[];
  adds: AddCase[];
  upgrades: UpgradeCase[];
}

export interface Upgraded {
  columns: unknown[];
  tables: unknown[];
  tasks: unknown[];
}

export interface HostAnswers {
  facts: { databaseConnection: string; themes: { id: string; label: string }[]; defaultTheme: string };
  /** Every code point the host trims from a title's ends. */
  edgeSpace: number[];
  titles: string[];
  exports: string[];
  adds: { added: boolean[]; rows: unknown[] }[];
  upgrades: Upgraded[];
}

export const cases: Cases = JSON.parse(readFileSync(CASES_FILE, "utf8"));

/** What the host makes of every case. */
export function hostAnswers(): HostAnswers {
  const out = execFileSync(binary(), [CASES_FILE], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  return JSON.parse(out) as HostAnswers;
}

/** The statement that lists where tasks landed, the same on both sides. */
export const LANDED =
  "SELECT title, date, completed, orderIndex, originalDate FROM tasks " +
  "ORDER BY (date IS NULL), date ASC, orderIndex ASC, createdAt ASC";

/**
 * Another program upgrading the database in `configDir` at this moment: it holds the write lock
 * with the column added but not committed until `commit()`, which resolves once it has.
 */
export async function holdUpgrade(configDir: string): Promise<{ commit(): Promise<void> }> {
  const child = spawn(binary(), ["--hold-upgrade", configDir], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async (expected: string) => {
    const line = await lines.next();
    if (line.done || line.value !== expected) {
      child.kill();
      throw new Error(
        `zefko-plan-rules --hold-upgrade said ${line.done ? "nothing" : line.value}, not ${expected}`,
      );
    }
  };
  await next("holding");
  return {
    async commit() {
      child.stdin.end("\n");
      await next("committed");
      await new Promise((done) => (child.exitCode === null ? child.once("exit", done) : done(undefined)));
    },
  };
}
