// `make bench`: measures Zefko and prints one table. Figures only; nothing here fails a build.
// Runs inside scripts/with-display (Xvfb, openbox, a private D-Bus session).
//   node --experimental-websocket bench.mjs TOP BUILD_DIR
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { measureChromium } from "./chromiumruns";
import { measureCommit } from "./commit";
import { errorText, log, paths, RUNS, raw, results, rows, SIZES, say, TICKS, work } from "./context";
import { measureIdle, measureNative } from "./interaction";
import { seedDatabase } from "./seed";
import { measureStartup } from "./startup";
import { budgetTable, figure, table } from "./stats";
import { measureSync } from "./sync";

/** Runs a section; a failure becomes a note in the table instead of ending the benchmark. */
async function section(name: string, body: () => Promise<void>): Promise<void> {
  say(name);
  try {
    await body();
  } catch (error) {
    say(`${name} failed: ${errorText(error)}`);
    rows.push({ section: name, name: "(section failed)", unit: "", figure: null, note: errorText(error) });
  }
}

async function measureSize(): Promise<void> {
  const stripped = join(work, "zefko.stripped");
  execFileSync("strip", ["-o", stripped, paths.zefko]);
  const bytes = statSync(stripped).size;
  raw.size = { stripped: bytes, unstripped: statSync(paths.zefko).size };
  rows.push({
    section: "7. size",
    name: "zefko stripped, page built in",
    unit: "MB",
    figure: figure([bytes / 1e6]),
    budget: { limit: 2, text: "<= 2 MB" },
    digits: 3,
  });
}

const ORDER = ["1.", "2.", "2b.", "3.", "3b.", "3c.", "3d.", "3e.", "4.", "5.", "6.", "7.", "8.", "9."];
// ZEFKO_BENCH_ONLY=startup,native picks sections (size, startup, native, chromium, idle, commit, sync).
const ONLY = new Set(
  (process.env.ZEFKO_BENCH_ONLY ?? "size,startup,native,chromium,idle,commit,sync").split(","),
);

async function main(): Promise<void> {
  const started = Date.now();
  const load = loadavg()[0];
  const seeded = new Map<number, string>();
  await section("seeding databases", async () => {
    for (const size of SIZES) seeded.set(size, await seedDatabase(paths, join(work, `seed-${size}`), size));
  });
  if (ONLY.has("size")) await section("7. size", measureSize);
  if (ONLY.has("startup")) await section("1. start-up (native, Xvfb)", () => measureStartup(seeded));
  if (ONLY.has("native")) await section("3. native interaction", () => measureNative(seeded));
  if (ONLY.has("chromium")) await section("Chromium", () => measureChromium(seeded));
  if (ONLY.has("idle")) await section("6. idle", () => measureIdle(seeded));
  if (ONLY.has("commit")) await section("8. commit", () => measureCommit(seeded));
  if (ONLY.has("sync")) await section("9. sync", () => measureSync(seeded));

  rows.sort(
    (a, b) =>
      ORDER.findIndex((p) => a.section.startsWith(p)) - ORDER.findIndex((p) => b.section.startsWith(p)),
  );
  const text = `${table(rows)}\n\n${budgetTable(rows)}`;
  const header = [
    `Zefko benchmark — ${new Date().toISOString()}, ${RUNS} runs per figure (ticks: ${TICKS}), ` +
      `load average at start ${load.toFixed(2)} on ${coreCount()} cores, took ${Math.round((Date.now() - started) / 1000)} s`,
    "Figures are the median of the runs with their minimum and maximum; ratios and differences are taken pair by pair.",
    "",
  ].join("\n");
  process.stdout.write(`${header}${text}\n\nraw results: ${results}\n`);
  writeFileSync(join(results, "table.txt"), `${header}${text}\n`);
  writeFileSync(join(results, "raw.json"), `${JSON.stringify({ rows, raw }, null, 2)}\n`);
}

function coreCount(): number {
  return readFileSync("/proc/cpuinfo", "utf8").match(/^processor\s/gm)?.length ?? 0;
}

main()
  .catch((error) => {
    say(`stopped: ${errorText(error)}`);
  })
  .finally(() => {
    log.end();
    rmSync(work, { recursive: true, force: true });
  });
