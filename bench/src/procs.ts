// A program's whole process tree as /proc shows it: the host and every process it started,
// sandboxed WebKit processes included (bubblewrap keeps them visible in our PID namespace).
import { readdirSync, readFileSync } from "node:fs";

function readText(path: string): string | null {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return null;
  }
}

/** The parent of every live process. */
function parents(): Map<number, number> {
  const map = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readText(`/proc/${entry}/stat`);
    if (!stat) continue;
    // The command name may hold spaces and parentheses; the fields follow its last ')'.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    map.set(Number(entry), Number(fields[1]));
  }
  return map;
}

/** The process and all its descendants alive now. */
export function processTree(root: number): number[] {
  const parentOf = parents();
  if (!parentOf.has(root)) return [];
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, parent] of parentOf) if (parent === tree[i]) tree.push(pid);
  }
  return tree;
}

export function commandName(pid: number): string {
  return (readText(`/proc/${pid}/comm`) ?? "?").trim();
}

/**
 * Proportional set size and private (unshared) memory in bytes, from smaps_rollup; zero for a
 * process that is gone. PSS shares a library's pages among every process on the machine that maps
 * it, so it moves with what else runs; the private part does not.
 */
export function memory(pid: number): { pss: number; uss: number } {
  const text = readText(`/proc/${pid}/smaps_rollup`) ?? "";
  const kB = (field: string) =>
    Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0) * 1024;
  return { pss: kB("Pss"), uss: kB("Private_Clean") + kB("Private_Dirty") };
}

export interface TreeMemory {
  total: number;
  private: number;
  byProcess: { pid: number; name: string; pss: number; uss: number }[];
}

export function treePss(root: number): TreeMemory {
  const byProcess = processTree(root).map((pid) => ({ pid, name: commandName(pid), ...memory(pid) }));
  return {
    total: byProcess.reduce((sum, p) => sum + p.pss, 0),
    private: byProcess.reduce((sum, p) => sum + p.uss, 0),
    byProcess,
  };
}

/**
 * CPU time in nanoseconds of every thread of the tree, keyed by "pid/tid". The scheduler's
 * per-thread run time is exact; the clock-tick figures of /proc/PID/stat are too coarse to
 * tell idle apart from busy over a minute.
 */
export function treeCpu(root: number): Map<string, number> {
  const times = new Map<string, number>();
  for (const pid of processTree(root)) {
    let threads: string[] = [];
    try {
      threads = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of threads) {
      const text = readText(`/proc/${pid}/task/${tid}/schedstat`);
      if (text) times.set(`${pid}/${tid}`, Number(text.split(" ")[0]));
    }
  }
  return times;
}

/** Nanoseconds used between two snapshots; threads born in between count from zero. */
export function cpuBetween(before: Map<string, number>, after: Map<string, number>): number {
  let used = 0;
  for (const [key, ns] of after) used += ns - (before.get(key) ?? 0);
  return used;
}

export function alive(pid: number): boolean {
  return readText(`/proc/${pid}/stat`) !== null;
}
