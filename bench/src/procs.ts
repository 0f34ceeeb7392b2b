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

/** What a mapping of /proc/PID/smaps holds, by its path. */
export const MEMORY_KINDS = [
  "engine code",
  "other libraries",
  "anonymous",
  "malloc heap",
  "font files",
  "other",
] as const;
export type MemoryKind = (typeof MEMORY_KINDS)[number];

function kindOf(path: string): MemoryKind {
  if (path === "" || path.startsWith("[anon") || path === "[stack]") return "anonymous";
  if (path === "[heap]") return "malloc heap";
  if (/\/lib(webkit2gtk|javascriptcoregtk)-[^/]*\.so/.test(path)) return "engine code";
  if (/\.so(\.[\d.]+)?$/.test(path)) return "other libraries";
  if (/\.(ttf|ttc|otf|pfb)$/i.test(path)) return "font files";
  return "other";
}

/** A process's PSS in bytes by the kind of mapping that holds it. */
export function pssByKind(pid: number): Record<MemoryKind, number> {
  const out = Object.fromEntries(MEMORY_KINDS.map((kind) => [kind, 0])) as Record<MemoryKind, number>;
  let kind: MemoryKind = "other";
  for (const line of (readText(`/proc/${pid}/smaps`) ?? "").split("\n")) {
    // A mapping's line: range, permissions, offset, device, inode and the path, if any.
    const mapping = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/);
    if (mapping) {
      kind = kindOf(mapping[1].trim());
      continue;
    }
    const pss = line.match(/^Pss:\s+(\d+) kB/);
    if (pss) out[kind] += Number(pss[1]) * 1024;
  }
  return out;
}

/** The tree's processes as the table names them: the program itself, WebKit's two, the rest. */
export function processRole(name: string, program: string): string {
  if (name === program) return "host";
  if (name.startsWith("WebKitWebProc")) return "web process";
  if (name.startsWith("WebKitNetwork")) return "network process";
  return "sandbox helpers";
}

/** PSS in bytes by process role and kind of mapping ("web process/font files"), summed over the tree. */
export function treePssByKind(root: number, program: string): Record<string, number> {
  const out: Record<string, number> = {};
  for (const pid of processTree(root)) {
    const role = processRole(commandName(pid), program);
    for (const [kind, bytes] of Object.entries(pssByKind(pid))) {
      out[`${role}/${kind}`] = (out[`${role}/${kind}`] ?? 0) + bytes;
    }
  }
  return out;
}
