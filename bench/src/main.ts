// `make bench`: measures Zefko and prints one table. Figures only; nothing here fails a build.
// Runs inside scripts/with-display (Xvfb, openbox, a private D-Bus session).
//   node --experimental-websocket bench.mjs TOP BUILD_DIR
// Sections: set-up · size · native start-up and memory · native interaction and bridge · idle ·
// Chromium · the table.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { startDevhost } from "../../ui/tests/devhost";
import type { RefreshBreakdown, RowProbe, StartTimes } from "../page/inpage";
import { launchChromium, PlannerPage } from "./chromium";
import { awaitJob, evaluate } from "./inspector";
import { makeHome, openLog, Probe, type Program } from "./native";
import { cpuBetween, treeCpu, treePss } from "./procs";
import { installDatabase, seedDatabase } from "./seed";
import { figure, type Row, table } from "./stats";

// ---- set-up ---------------------------------------------------------------------------------------

const RUNS = Number(process.env.ZEFKO_BENCH_RUNS ?? 5);
const TICKS = Number(process.env.ZEFKO_BENCH_TICKS ?? 7);
const IDLE_S = Number(process.env.ZEFKO_BENCH_IDLE_S ?? 60);
const IDLE_WINDOWS = 6;
const SIZES = [100, 1000, 10_000];
const MIB = 1024 * 1024;

const [topArg, buildArg] = process.argv.slice(2);
const top = resolve(topArg ?? ".");
const build = resolve(top, buildArg ?? "build");
const paths = {
  zefko: join(build, "host", "zefko"),
  devhost: join(build, "host", "zefko-devhost"),
  xprobe: join(build, "bench", "xprobe"),
  reference: join(build, "bench", "reference"),
  inpage: join(build, "bench", "inpage.js"),
  uiDir: join(top, "ui"),
  uiDist: join(top, "ui", "dist"),
};
process.env.ZEFKO_DEVHOST = paths.devhost;

const stamp = new Date().toISOString().replace(/[:.]/g, "-");
const results = join(top, "bench", "results", stamp);
mkdirSync(results, { recursive: true });
const log = openLog(join(results, "programs.log"));
const work = mkdtempSync(join(tmpdir(), "zefko-bench-"));
const raw: Record<string, unknown> = {};
const rows: Row[] = [];

const ZEFKO: Program = { windowClass: "Zefko", title: "Zefko", argv: [paths.zefko] };
const REFERENCE: Program = {
  windowClass: "Zefko-reference",
  title: "Zefko reference",
  argv: [paths.reference],
};

let homes = 0;
function freshHome() {
  return makeHome(join(work, `home-${++homes}`));
}

function wait(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

function say(text: string): void {
  process.stderr.write(`bench: ${text}\n`);
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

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

// ---- native helpers ----------------------------------------------------------------------------------

let inpageText: string | undefined;
function inpage(): string {
  inpageText ??= readFileSync(paths.inpage, "utf8");
  return inpageText;
}

/** The page's start times, once it has rendered rows (or anything, when `rows` is 0). */
async function nativeStartTimes(probe: Probe, rows: number, timeoutMs = 60_000): Promise<StartTimes> {
  const deadline = Date.now() + timeoutMs;
  const expression = `(${pageStartTimes.toString()})()`;
  for (;;) {
    const times = await evaluate<StartTimes>(probe.inspectorPort, expression);
    const rendered = times.firstRender !== null || times.firstContentfulPaint !== null;
    if (rendered && times.rows >= Math.min(rows, 1)) return times;
    if (Date.now() > deadline) throw new Error("the native page did not render in time");
    await wait(250);
  }
}

// The same reading as the injected bundle's, without injecting it into a page being timed.
function pageStartTimes() {
  const mark = performance.getEntriesByName("zefko-first-render", "mark")[0];
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  return {
    timeOrigin: performance.timeOrigin,
    firstRender: mark ? mark.startTime : null,
    firstContentfulPaint: paint ? paint.startTime : null,
    observedFirstRender: null,
    loadEnd: navigation ? navigation.loadEventEnd : null,
    rows: document.querySelectorAll(".task-row").length,
  };
}

/** Wall-clock time of the first render: the page's mark, or its first contentful paint. */
function firstRenderAt(times: StartTimes): { at: number; by: "mark" | "fcp" } {
  if (times.firstRender !== null) return { at: times.timeOrigin + times.firstRender, by: "mark" };
  if (times.firstContentfulPaint !== null) {
    return { at: times.timeOrigin + times.firstContentfulPaint, by: "fcp" };
  }
  throw new Error("the page reports no first render");
}

async function injectNative(probe: Probe): Promise<void> {
  await evaluate(probe.inspectorPort, `${inpage()};true`);
}

// ---- size ------------------------------------------------------------------------------------------------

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

// ---- native start-up and memory ---------------------------------------------------------------------

interface ReferenceRun {
  mapped: number;
  /** Navigation start in its web process, after exec. */
  navigation: number;
  loaded: number;
  pss: number;
  uss: number;
}

async function referenceRun(): Promise<ReferenceRun> {
  const probe = await Probe.launch(paths.xprobe, REFERENCE, freshHome(), log);
  try {
    const loadedAt = Number((await probe.next("loaded", 30_000)).split(" ")[1]);
    await wait(Math.max(0, loadedAt + 5000 - Date.now()));
    const memory = treePss(probe.pid);
    const origin = await evaluate<number>(probe.inspectorPort, "performance.timeOrigin");
    return {
      mapped: probe.mappedMs - probe.execMs,
      navigation: origin - probe.execMs,
      loaded: loadedAt - probe.execMs,
      pss: memory.total,
      uss: memory.private,
    };
  } finally {
    await probe.stop();
  }
}

interface ZefkoRun {
  mapped: number;
  /** Navigation start (the web process is up and loading the page), after exec. */
  navigation: number;
  /** The page's load event, after exec. */
  loaded: number;
  firstRender: number;
  by: "mark" | "fcp";
  pss?: number;
  uss?: number;
  pssProcesses?: { name: string; pss: number; uss: number }[];
  pssAfterInspector?: boolean;
}

// How long after the map the tree's memory is sampled before the inspector is asked anything.
const MEMORY_WATCH_MS = 10_000;

/**
 * One start of the native program. With `memory`, the tree's PSS is sampled every 200 ms for 10 s
 * after the map, before any inspector connection, and the sample nearest to 5 s after the first
 * render is kept.
 */
async function zefkoRun(
  home: ReturnType<typeof makeHome>,
  rowsExpected: number,
  memory: boolean,
): Promise<ZefkoRun> {
  const probe = await Probe.launch(paths.xprobe, ZEFKO, home, log);
  try {
    const samples: { at: number; memory: ReturnType<typeof treePss> }[] = [];
    const sample = async (until: number) => {
      while (Date.now() < until) {
        samples.push({ at: Date.now(), memory: treePss(probe.pid) });
        await wait(200);
      }
    };
    if (memory) await sample(probe.mappedMs + MEMORY_WATCH_MS);
    const times = await nativeStartTimes(probe, rowsExpected);
    const first = firstRenderAt(times);
    const run: ZefkoRun = {
      mapped: probe.mappedMs - probe.execMs,
      navigation: times.timeOrigin - probe.execMs,
      loaded: times.timeOrigin + (times.loadEnd ?? Number.NaN) - probe.execMs,
      firstRender: first.at - probe.execMs,
      by: first.by,
    };
    if (memory) {
      const target = first.at + 5000;
      // A start slower than the watch: the rest is sampled after the inspector's visit.
      await sample(target + 300);
      const nearest = samples.reduce((a, b) => (Math.abs(b.at - target) < Math.abs(a.at - target) ? b : a));
      run.pss = nearest.memory.total;
      run.uss = nearest.memory.private;
      run.pssProcesses = nearest.memory.byProcess.map(({ name, pss, uss }) => ({ name, pss, uss }));
      run.pssAfterInspector = nearest.at > probe.mappedMs + MEMORY_WATCH_MS;
    }
    return run;
  } finally {
    await probe.stop();
  }
}

async function measureStartup(seeded: Map<number, string>): Promise<void> {
  // Unmeasured first launches: the session's accessibility bus and the page cache start warm,
  // as on a desktop that has been running for a while.
  await referenceRun();
  await zefkoRun(freshHome(), 0, false);
  const warmHome = freshHome();
  installDatabase(seeded.get(1000) as string, warmHome.config);
  await zefkoRun(warmHome, 1, false);

  const refs: ReferenceRun[] = [];
  const colds: ZefkoRun[] = [];
  const warms: ZefkoRun[] = [];
  for (let i = 0; i < RUNS; i++) {
    say(`start-up pair ${i + 1}/${RUNS}`);
    // Alternating who goes first, so neither always finds the other's pages in the cache.
    if (i % 2 === 0) refs.push(await referenceRun());
    colds.push(await zefkoRun(freshHome(), 0, false));
    warms.push(await zefkoRun(warmHome, 1, true));
    if (i % 2 === 1) refs.push(await referenceRun());
  }
  raw.startup = { reference: refs, cold: colds, warm: warms };
  const by = new Set([...colds, ...warms].map((r) => r.by));
  const renderNote = by.has("fcp")
    ? "the page sets no 'zefko-first-render' mark: its first contentful paint stands in (the root is empty until the first render)"
    : undefined;
  const s = "1. start-up (native, Xvfb)";
  rows.push(
    {
      section: s,
      name: "zefko cold: exec → window mapped",
      unit: "ms",
      figure: figure(colds.map((r) => r.mapped)),
      budget: { limit: 300, text: "<= 300" },
    },
    {
      section: s,
      name: "zefko cold: exec → first render",
      unit: "ms",
      figure: figure(colds.map((r) => r.firstRender)),
      note: renderNote,
    },
    {
      section: s,
      name: "  of which exec → page navigation starts",
      unit: "ms",
      figure: figure(colds.map((r) => r.navigation)),
    },
    {
      section: s,
      name: "  of which page load event → first render",
      unit: "ms",
      figure: figure(colds.map((r) => r.firstRender - r.loaded)),
    },
    {
      section: s,
      name: "reference: exec → window mapped",
      unit: "ms",
      figure: figure(refs.map((r) => r.mapped)),
    },
    {
      section: s,
      name: "reference: exec → empty page loaded",
      unit: "ms",
      figure: figure(refs.map((r) => r.loaded)),
    },
    {
      section: s,
      name: "  of which exec → page navigation starts",
      unit: "ms",
      figure: figure(refs.map((r) => r.navigation)),
    },
    {
      section: s,
      name: "ratio cold first render / reference load",
      unit: "×",
      figure: figure(colds.map((r, i) => r.firstRender / refs[i].loaded)),
      budget: { limit: 1, text: "<= 1.00" },
      digits: 2,
    },
    {
      section: s,
      name: "zefko warm (1,000 tasks): exec → window mapped",
      unit: "ms",
      figure: figure(warms.map((r) => r.mapped)),
      budget: { limit: 300, text: "<= 300" },
    },
    {
      section: s,
      name: "zefko warm (1,000 tasks): exec → first render",
      unit: "ms",
      figure: figure(warms.map((r) => r.firstRender)),
    },
    {
      section: s,
      name: "ratio warm first render / reference load",
      unit: "×",
      figure: figure(warms.map((r, i) => r.firstRender / refs[i].loaded)),
      digits: 2,
    },
  );
  const m = "2. memory (PSS of the process tree, 5 s after first render / load)";
  const pss = warms.map((r) => (r.pss ?? Number.NaN) / MIB);
  rows.push(
    {
      section: m,
      name: "zefko, 1,000 tasks",
      unit: "MiB",
      figure: figure(pss),
      budget: { limit: 180, strict: true, text: "< 180" },
    },
    { section: m, name: "reference", unit: "MiB", figure: figure(refs.map((r) => r.pss / MIB)) },
    {
      section: m,
      name: "zefko − reference",
      unit: "MiB",
      figure: figure(pss.map((z, i) => z - refs[i].pss / MIB)),
      budget: { limit: 15, text: "<= 15" },
    },
    {
      section: m,
      name: "zefko − reference, private memory only (USS)",
      unit: "MiB",
      figure: figure(warms.map((r, i) => ((r.uss ?? Number.NaN) - refs[i].uss) / MIB)),
      note: "PSS splits shared library pages among every process that maps them, other programs' included; the private part does not move with what else runs",
    },
  );
}

// ---- native interaction, bridge and export -----------------------------------------------------------

async function nativeTicks(probe: Probe): Promise<number[]> {
  const row = await evaluate<RowProbe | null>(probe.inspectorPort, `(${firstTodayRowSource})()`);
  if (!row) throw new Error("today has no task row to tick");
  const ms: number[] = [];
  for (let i = 0; i <= TICKS; i++) {
    // The circle is 18 px across with a 2 px border: radius 8 runs through the border.
    const answer = await probe.ask(`tick ${row.x} ${row.y} 8 10000`, 60_000);
    if (answer[0] === "timeout") throw new Error("a tick was not painted within 10 s");
    if (i > 0) ms.push(Number(answer[0])); // the first warms the path up
  }
  const after = await evaluate<RowProbe | null>(probe.inspectorPort, `(${firstTodayRowSource})()`);
  const expected = (TICKS + 1) % 2 === 1 ? !row.done : row.done;
  if (!after || after.id !== row.id || after.done !== expected)
    throw new Error("the clicks did not tick the task");
  return ms;
}

// Kept as source text: evaluated in the page without injecting the bundle before the clicks.
const firstTodayRowSource = `function () {
  const row = document.querySelector('section.page[data-page="today"] .task-row[data-id]');
  const circle = row && row.querySelector(".circle");
  if (!row || !circle) return null;
  const box = circle.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
           done: circle.classList.contains("done"), id: row.dataset.id };
}`;

async function measureNative(seeded: Map<number, string>): Promise<void> {
  const ticks: Record<number, number[]> = {};
  for (const size of SIZES) {
    const home = freshHome();
    installDatabase(seeded.get(size) as string, home.config);
    const probe = await Probe.launch(paths.xprobe, ZEFKO, home, log);
    try {
      await nativeStartTimes(probe, 1);
      await probe.ask("quiet 500", 60_000);
      say(`native ticks, ${size} tasks`);
      ticks[size] = await nativeTicks(probe);
      rows.push({
        section: "3. ticking a task: click → next painted frame",
        name: `native, ${size.toLocaleString("en")} tasks`,
        unit: "ms",
        figure: figure(ticks[size]),
        budget: tickBudget(size),
      });
      if (size === 1000) {
        say("native bridge round trip");
        await injectNative(probe);
        const means: number[] = [];
        const floors: number[] = [];
        for (let i = 0; i < RUNS; i++) {
          const id = await evaluate<number>(
            probe.inspectorPort,
            "__zefkoBench.start('bridgeRoundTrip', 1000)",
          );
          means.push(await awaitJob<number>(probe.inspectorPort, id, 2000));
          const floor = await evaluate<number>(
            probe.inspectorPort,
            "__zefkoBench.start('bridgeFloor', 1000)",
          );
          floors.push(await awaitJob<number>(probe.inspectorPort, floor, 2000));
        }
        raw.nativeRoundTrip = { select: means, isVisible: floors };
        rows.push(
          {
            section: ROUND_TRIP_SECTION,
            name: "native (WebKitGTK)",
            unit: "ms",
            figure: figure(means),
            budget: { limit: 0.3, text: "<= 0.30" },
            digits: 3,
          },
          {
            section: ROUND_TRIP_SECTION,
            name: "native, window.isVisible instead (no SQLite)",
            unit: "ms",
            figure: figure(floors),
            digits: 3,
          },
        );
      }
      if (size === 10_000) {
        say("native export build");
        await injectNative(probe);
        const id = await evaluate<number>(
          probe.inspectorPort,
          `__zefkoBench.start('exportBuild', ${RUNS * 2})`,
        );
        const built = await awaitJob<{ ms: number[]; tasks: number; chars: number }>(
          probe.inspectorPort,
          id,
          3000,
        );
        raw.nativeExportBuild = built;
        const parts: RefreshBreakdown[] = [];
        for (let i = 0; i <= RUNS; i++) {
          const job = await evaluate<number>(
            probe.inspectorPort,
            "__zefkoBench.start('refreshBreakdown', 0)",
          );
          const part = await awaitJob<RefreshBreakdown>(probe.inspectorPort, job, 1000);
          if (i > 0) parts.push(part);
        }
        raw.nativeBreakdown = parts;
        breakdownRows("native", parts);
        rows.push({
          section: "5. export of 10,000 tasks",
          name: `buildExportText, native (${built.tasks} tasks, ${built.chars} chars)`,
          unit: "ms",
          figure: figure(built.ms),
          budget: { limit: 50, text: "<= 50" },
        });
      }
    } finally {
      await probe.stop();
    }
  }
  raw.nativeTicks = ticks;
}

const BREAKDOWN_SECTION = "3b. where one refresh's time goes, 10,000 tasks (diagnostic)";
const PARTS: [keyof RefreshBreakdown, string][] = [
  ["queries", "six queries over the bridge"],
  ["markup", "markup of the four pages"],
  ["render", "whole render (markup, DOM, style, layout)"],
  ["frame", "to the next frame"],
];

function breakdownRows(engine: string, runs: RefreshBreakdown[]): void {
  for (const [part, label] of PARTS) {
    rows.push({
      section: BREAKDOWN_SECTION,
      name: `${engine}: ${label}`,
      unit: "ms",
      figure: figure(runs.map((r) => r[part])),
    });
  }
}

const ROUND_TRIP_SECTION = "4. bridge round trip (mean of 1,000 awaited sql.select of one row)";

function tickBudget(size: number): Row["budget"] {
  if (size === 1000) return { limit: 16.7, text: "<= 16.7" };
  if (size === 10_000) return { limit: 50, text: "<= 50" };
  return undefined;
}

// ---- idle ---------------------------------------------------------------------------------------------------

async function measureIdle(seeded: Map<number, string>): Promise<void> {
  const home = freshHome();
  installDatabase(seeded.get(1000) as string, home.config);
  const zefko = await Probe.launch(paths.xprobe, ZEFKO, home, log);
  let reference: Probe | undefined;
  try {
    await nativeStartTimes(zefko, 1);
    await zefko.ask("pointer 0 1079");
    reference = await Probe.launch(paths.xprobe, REFERENCE, freshHome(), log);
    await reference.next("loaded", 30_000);
    await wait(5000);
    const windowMs = (IDLE_S * 1000) / IDLE_WINDOWS;
    const shares = { zefko: [] as number[], reference: [] as number[] };
    let z = treeCpu(zefko.pid);
    let r = treeCpu(reference.pid);
    for (let i = 0; i < IDLE_WINDOWS; i++) {
      const start = process.hrtime.bigint();
      await wait(windowMs);
      const elapsed = Number(process.hrtime.bigint() - start);
      const z2 = treeCpu(zefko.pid);
      const r2 = treeCpu(reference.pid);
      shares.zefko.push((cpuBetween(z, z2) / elapsed) * 100);
      shares.reference.push((cpuBetween(r, r2) / elapsed) * 100);
      z = z2;
      r = r2;
    }
    raw.idle = shares;
    const total = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
    const s = `6. idle CPU (${IDLE_S} s in ${IDLE_WINDOWS} windows, window shown)`;
    rows.push(
      {
        section: s,
        name: "zefko, 1,000 tasks",
        unit: "% core",
        figure: figure(shares.zefko),
        budget: { limit: 0.1, strict: true, text: "< 0.1" },
        digits: 3,
        note: `over the whole ${IDLE_S} s: ${total(shares.zefko).toFixed(3)} % of one core`,
      },
      { section: s, name: "reference", unit: "% core", figure: figure(shares.reference), digits: 3 },
    );
  } finally {
    await reference?.stop();
    await zefko.stop();
  }
}

// ---- Chromium --------------------------------------------------------------------------------------------

async function measureChromium(seeded: Map<number, string>): Promise<void> {
  const chromiumTicks: Record<number, number[]> = {};
  raw.chromiumTicks = chromiumTicks;
  const browser: Browser = await launchChromium(paths.uiDir);
  try {
    const firsts: number[] = [];
    for (let i = 0; i <= RUNS; i++) {
      const host = await startDevhost({ assets: paths.uiDist });
      try {
        const page = await PlannerPage.open(browser, host, paths.inpage);
        const times = await page.startTimes();
        await page.close();
        const at = times.firstRender ?? times.observedFirstRender;
        if (i > 0 && at !== null) firsts.push(at);
      } finally {
        await host.stop();
      }
    }
    rows.push({
      section: "1. start-up (native, Xvfb)",
      name: "devhost page in Chromium: navigation → first render (empty plan)",
      unit: "ms",
      figure: figure(firsts),
    });

    for (const size of SIZES) {
      const dir = join(work, `chromium-${size}`);
      mkdirSync(dir, { recursive: true });
      copyFileSync(seeded.get(size) as string, join(dir, "vornel.db"));
      const host = await startDevhost({ configDir: dir, assets: paths.uiDist });
      try {
        const page = await PlannerPage.open(browser, host, paths.inpage);
        say(`Chromium ticks, ${size} tasks`);
        const ms: number[] = [];
        for (let i = 0; i <= TICKS; i++) {
          const t = await page.tick();
          if (i > 0) ms.push(t);
          await wait(300);
        }
        chromiumTicks[size] = ms;
        rows.push({
          section: "3. ticking a task: click → next painted frame",
          name: `Chromium + devhost, ${size.toLocaleString("en")} tasks`,
          unit: "ms",
          figure: figure(ms),
          budget: tickBudget(size),
        });
        if (size === 1000) {
          const means: number[] = [];
          for (let i = 0; i < RUNS; i++) means.push(await page.bridgeRoundTrip(1000));
          raw.chromiumRoundTrip = means;
          rows.push({
            section: ROUND_TRIP_SECTION,
            name: "Chromium + devhost (HTTP)",
            unit: "ms",
            figure: figure(means),
            digits: 3,
          });
        }
        if (size === 10_000) {
          const built = await page.exportBuild(RUNS * 2);
          const whole: number[] = [];
          const target = join(work, "export.md");
          for (let i = 0; i <= RUNS; i++) {
            rmSync(target, { force: true });
            await host.nextDialog(target);
            const ms = await page.exportWhole();
            if (!statSync(target, { throwIfNoEntry: false })?.size)
              throw new Error("the export wrote no file");
            if (i > 0) whole.push(ms);
          }
          raw.chromiumExport = { build: built, whole };
          const parts: RefreshBreakdown[] = [];
          for (let i = 0; i <= RUNS; i++) {
            const part = await page.refreshBreakdown();
            if (i > 0) parts.push(part);
          }
          raw.chromiumBreakdown = parts;
          breakdownRows("Chromium + devhost", parts);
          rows.push(
            {
              section: "5. export of 10,000 tasks",
              name: `buildExportText, Chromium (${built.tasks} tasks, ${built.chars} chars)`,
              unit: "ms",
              figure: figure(built.ms),
              budget: { limit: 50, text: "<= 50" },
            },
            {
              section: "5. export of 10,000 tasks",
              name: "whole exportPlan, Chromium + devhost, dialog answered at once",
              unit: "ms",
              figure: figure(whole),
            },
          );
        }
        await page.close();
      } finally {
        await host.stop();
      }
    }
  } finally {
    await browser.close();
  }
}

// ---- the table ------------------------------------------------------------------------------------------

const ORDER = ["1.", "2.", "3.", "3b.", "4.", "5.", "6.", "7."];
// ZEFKO_BENCH_ONLY=startup,native picks sections (size, startup, native, chromium, idle).
const ONLY = new Set((process.env.ZEFKO_BENCH_ONLY ?? "size,startup,native,chromium,idle").split(","));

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

  rows.sort(
    (a, b) =>
      ORDER.findIndex((p) => a.section.startsWith(p)) - ORDER.findIndex((p) => b.section.startsWith(p)),
  );
  const text = table(rows);
  const header = [
    `Zefko benchmark — ${new Date().toISOString()}, ${RUNS} runs per figure (ticks: ${TICKS}), ` +
      `load average at start ${load.toFixed(2)} on ${navigatorCores()} cores, took ${Math.round((Date.now() - started) / 1000)} s`,
    "Figures are the median of the runs with their minimum and maximum; ratios and differences are taken pair by pair.",
    "",
  ].join("\n");
  process.stdout.write(`${header}${text}\n\nraw results: ${results}\n`);
  writeFileSync(join(results, "table.txt"), `${header}${text}\n`);
  writeFileSync(join(results, "raw.json"), `${JSON.stringify({ rows, raw }, null, 2)}\n`);
}

function navigatorCores(): number {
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
