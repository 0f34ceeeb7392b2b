// The host's way back from a database that cannot be opened: what is wrong with the file and
// which snapshot would bring the plan back, and the restore of that snapshot.
import { call } from "./bridge";

export type DatabaseProblem = "not-a-database" | "truncated" | "damaged";

export interface RecoveryReport {
  /** The damaged file, as the system names it. */
  database: string;
  problem: DatabaseProblem;
  /** SQLite's own words. */
  detail: string;
  /** The newest snapshot that passes the check, or null when none does. */
  snapshot: { name: string; stamp: string; tasks: number } | null;
  /** Snapshots newer than the offered one (all of them, without one) that fail the check. */
  failing: number;
  /** The snapshots' folder; the damaged file is kept there by a restore. */
  folder: string;
  /** The theme the host last chose (the page's own setting lives in the damaged file). */
  theme: string;
}

export interface RestoreResult {
  tasks: number;
  /** Where the damaged file was kept. */
  kept: string | null;
}

/** The report, or null when the database is not damaged (or there is none). */
export function inspectDatabase(): Promise<RecoveryReport | null> {
  return call<RecoveryReport | null>("recovery.inspect");
}

/** Restores the snapshot the report named over the damaged database, keeping the damaged file. */
export function restoreSnapshot(name: string): Promise<RestoreResult> {
  return call<RestoreResult>("recovery.restore", { snapshot: name });
}
