// What one committed change costs on the disk that holds the database: the statement a tick runs,
// in the product's journal and sync mode and in the modes it could use instead.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { paths, RUNS, raw, rows, work } from "./context";
import { figure } from "./stats";

const SECTION = "8. one committed change (a tick's UPDATE, 1,000 tasks, on this disk)";
const COMMITS_PER_RUN = 10;

const MODES: { journal: string; sync: string; name: string }[] = [
  { journal: "DELETE", sync: "FULL", name: "rollback journal, synchronous FULL (the product's)" },
  { journal: "DELETE", sync: "OFF", name: "rollback journal, no syncs at all (not safe)" },
  { journal: "WAL", sync: "FULL", name: "write-ahead log, synchronous FULL" },
];

export async function measureCommit(seeded: Map<number, string>): Promise<void> {
  const file = join(work, "commit", "vornel.db");
  mkdirSync(join(work, "commit"), { recursive: true });
  const ms = MODES.map(() => [] as number[]);
  const syncs = MODES.map(() => 0);
  // Mode after mode within each run, so that what else the disk is doing falls on all of them.
  for (let run = 0; run < RUNS; run++) {
    MODES.forEach((mode, m) => {
      for (const suffix of ["", "-journal", "-wal", "-shm"]) rmSync(file + suffix, { force: true });
      copyFileSync(seeded.get(1000) as string, file);
      const out = execFileSync(paths.commitcost, [file, mode.journal, mode.sync, String(COMMITS_PER_RUN)], {
        encoding: "utf8",
      });
      const [commits, synced] = out.trim().split("\n");
      ms[m].push(...commits.split(" ").slice(1).map(Number));
      syncs[m] = Number(synced.split(" ")[1]);
    });
  }
  raw.commit = MODES.map((mode, m) => ({ ...mode, ms: ms[m], syncsPerCommit: syncs[m] }));
  MODES.forEach((mode, m) => {
    rows.push({
      section: SECTION,
      name: mode.name,
      unit: "ms",
      figure: figure(ms[m]),
      digits: 2,
      note: `${syncs[m]} syncs of a file or folder per commit`,
    });
  });
}
