// What every section shares: settings, paths, the folders of this run, the rows of the table and
// the raw figures.
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { makeHome, openLog, type Program } from "./native";
import type { Row } from "./stats";

export const RUNS = Number(process.env.ZEFKO_BENCH_RUNS ?? 5);
export const TICKS = Number(process.env.ZEFKO_BENCH_TICKS ?? 7);
export const IDLE_S = Number(process.env.ZEFKO_BENCH_IDLE_S ?? 60);
export const IDLE_WINDOWS = 6;
export { SIZES } from "./seedplan";
export const MIB = 1024 * 1024;

const [topArg, buildArg] = process.argv.slice(2);
const top = resolve(topArg ?? ".");
const build = resolve(top, buildArg ?? "build");
export const paths = {
  zefko: join(build, "host", "zefko"),
  devhost: join(build, "host", "zefko-devhost"),
  xprobe: join(build, "bench", "xprobe"),
  reference: join(build, "bench", "reference"),
  referenceTickPage: join(top, "bench", "reference", "tick.html"),
  commitcost: join(build, "bench", "commitcost"),
  inpage: join(build, "bench", "inpage.js"),
  uiDir: join(top, "ui"),
  uiDist: join(top, "ui", "dist"),
};
process.env.ZEFKO_DEVHOST = paths.devhost;

const stamp = new Date().toISOString().replace(/[:.]/g, "-");
export const results = join(top, "bench", "results", stamp);
mkdirSync(results, { recursive: true });
export const log = openLog(join(results, "programs.log"));
export const work = mkdtempSync(join(tmpdir(), "zefko-bench-"));
export const raw: Record<string, unknown> = {};

/** Keeps a raw figure under raw[key][who]. */
export function keepRaw(key: string, who: string, value: unknown): void {
  if (typeof raw[key] !== "object" || raw[key] === null) raw[key] = {};
  (raw[key] as Record<string, unknown>)[who] = value;
}
export const rows: Row[] = [];

export const ZEFKO: Program = { windowClass: "Zefko", title: "Zefko", argv: [paths.zefko] };
export const REFERENCE: Program = {
  windowClass: "Zefko-reference",
  title: "Zefko reference",
  argv: [paths.reference],
};

/** The same reference window showing the bare page whose rows a click ticks: the floor for ticking. */
export const REFERENCE_TICK: Program = { ...REFERENCE, argv: [paths.reference, paths.referenceTickPage] };

let homes = 0;
export function freshHome() {
  return makeHome(join(work, `home-${++homes}`));
}

export function wait(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

export function say(text: string): void {
  process.stderr.write(`bench: ${text}\n`);
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Runs a section; a failure becomes a note in the table instead of ending the benchmark. */
