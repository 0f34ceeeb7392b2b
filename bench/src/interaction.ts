// The native program in use: ticking tasks, the bridge, the export, and its idle cost.
import type { RefreshBreakdown, RowProbe, ScrollRun, SlowStatement } from "../page/inpage";
import {
  freshHome,
  IDLE_S,
  IDLE_WINDOWS,
  keepRaw,
  log,
  paths,
  REFERENCE,
  REFERENCE_TICK,
  RUNS,
  raw,
  rows,
  SIZES,
  say,
  TICKS,
  wait,
  ZEFKO,
} from "./context";
import { awaitJob, evaluate } from "./inspector";
import { Probe } from "./native";
import { firstRenderAt, injectNative, nativeStartTimes } from "./nativepage";
import { cpuBetween, treeCpu } from "./procs";
import { installDatabase } from "./seed";
import { figure, type Row } from "./stats";
import { diagnostic, NATIVE_PARTS_SECTION, nativePartRows, nativeTickParts } from "./tickparts";

/**
 * Waits until the first render has had 5 s to reach the screen: the screen may show it seconds
 * after the page made it, and clicks must land on what is shown.
 */
async function settled(probe: Probe): Promise<void> {
  const first = firstRenderAt(await nativeStartTimes(probe, 1));
  await wait(Math.max(0, first.at + 5000 - Date.now()));
  await probe.ask("quiet 500", 60_000);
}

interface TickTarget {
  clicked: RowProbe;
  /** A circle already in the state the clicked one must reach. */
  model: RowProbe;
}

async function nativeTicks(probe: Probe): Promise<number[]> {
  const ms: number[] = [];
  const look = () => evaluate<TickTarget | null>(probe.inspectorPort, `(${tickTargetSource})()`);
  let target = await look();
  const first = target?.clicked.id;
  for (let i = 0; i <= TICKS; i++) {
    if (!target) throw new Error("today needs a done and an open task to tick");
    if (target.clicked.id !== first) throw new Error("the first row of today changed between clicks");
    // The circle is 18 px across with a 2 px border: radius 8 runs through the border.
    const { clicked, model } = target;
    const answer = await probe.ask(`tick ${clicked.x} ${clicked.y} 8 ${model.x} ${model.y} 10000`, 60_000);
    if (answer[0] !== undefined && Number.isNaN(Number(answer[0]))) {
      throw new Error(`a tick could not be measured: ${answer.join(" ")}`);
    }
    target = await look();
    if (target?.clicked.done === clicked.done) throw new Error("the click did not tick the task");
    if (i > 0) ms.push(Number(answer[0])); // the first warms the path up
  }
  return ms;
}

// Kept as source text: evaluated in the page without injecting the bundle before the clicks.
const tickTargetSource = `function () {
  const probe = (row) => {
    const box = row.querySelector(".circle").getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
             done: row.querySelector(".circle").classList.contains("done"), id: row.dataset.id };
  };
  const rows = [...document.querySelectorAll('section.page[data-page="today"] .task-row[data-id]')];
  if (rows.length === 0) return null;
  const clicked = probe(rows[0]);
  const model = rows.slice(1).map(probe).find((row) => row.done !== clicked.done && row.y < innerHeight - 12);
  return model ? { clicked, model } : null;
}`;

/** How long the statement runs on the database worker while a tick is measured. */
export const SLOW_STATEMENT_MS = 2000;

/**
 * Ticks, each while a statement of about 2 s runs on the database worker (started 200 ms before
 * the click): the frame that shows the tick must not wait for the disk. Also answers how many of
 * those ticks were painted before the statement's own answer arrived.
 */
async function nativeTicksDuringSlowStatement(probe: Probe): Promise<{ ms: number[]; first: number }> {
  const port = probe.inspectorPort;
  const calibration = await evaluate<number>(
    port,
    `__zefkoBench.start('calibrateSlowStatement', ${SLOW_STATEMENT_MS})`,
  );
  const count = await awaitJob<number>(port, calibration, 3000);
  const ms: number[] = [];
  let first = 0;
  const look = () => evaluate<TickTarget | null>(port, `(${tickTargetSource})()`);
  for (let i = 0; i <= TICKS; i++) {
    const target = await look();
    if (!target) throw new Error("today needs a done and an open task to tick");
    const job = await evaluate<number>(port, `__zefkoBench.start('slowStatement', ${count})`);
    await wait(200);
    const { clicked, model } = target;
    const answer = await probe.ask(`tick ${clicked.x} ${clicked.y} 8 ${model.x} ${model.y} 10000`, 60_000);
    const paintedAt = Date.now();
    if (Number.isNaN(Number(answer[0]))) throw new Error(`a tick could not be measured: ${answer.join(" ")}`);
    const slow = await awaitJob<SlowStatement>(port, job, SLOW_STATEMENT_MS);
    if (slow.answeredAt > paintedAt) first++;
    await probe.ask("quiet 500", 60_000);
    if (i > 0) ms.push(Number(answer[0]));
  }
  return { ms, first };
}

/** The rows of the ticks during a slow statement: the tick and its ratio to the reference. */
export function slowTickRows(engine: string, run: { ms: number[]; first: number }, floor: number[]): Row[] {
  return [
    {
      section: TICK_SECTION,
      name: `${engine}, 1,000 tasks, while a 2-second statement runs`,
      unit: "ms",
      figure: figure(run.ms),
      note: `${run.first} of ${run.ms.length + 1} ticks were on screen before the statement's answer came`,
    },
    {
      section: TICK_SECTION,
      name: `  ${engine}, during the statement / reference`,
      unit: "×",
      figure: figure(run.ms.slice(0, floor.length).map((t, i) => t / floor[i])),
      budget: { limit: 3, text: "<= 3.00" },
      digits: 2,
    },
  ];
}

export const SCROLL_SECTION = "3c. scrolling through today, 10,000 tasks (60 px a frame)";

/** Frames of a scroll through the whole today page: their time, and how many missed a 60 Hz frame. */
export function scrollRows(engine: string, runs: ScrollRun[]): Row[] {
  const intervals = runs.flatMap((r) => r.intervals);
  const late = runs.map((r) => r.intervals.filter((ms) => ms > 16.7).length);
  const dropped = runs.map((r) => r.intervals.filter((ms) => ms > 25).length);
  return [
    {
      section: SCROLL_SECTION,
      name: `${engine}: time between frames`,
      unit: "ms",
      figure: figure(intervals),
      note: `${runs[0]?.rows ?? 0} rows over ${Math.round(runs[0]?.distance ?? 0)} px, ${runs[0]?.intervals.length ?? 0} frames a scroll`,
    },
    {
      section: SCROLL_SECTION,
      name: `${engine}: frames over 16.7 ms, per scroll`,
      unit: "",
      figure: figure(late),
      digits: 0,
    },
    {
      section: SCROLL_SECTION,
      name: `${engine}: frames over 25 ms (a 60 Hz frame missed), per scroll`,
      unit: "",
      figure: figure(dropped),
      digits: 0,
    },
  ];
}

async function nativeScrolls(probe: Probe): Promise<ScrollRun[]> {
  const runs: ScrollRun[] = [];
  for (let i = 0; i <= Math.min(RUNS, 3); i++) {
    const id = await evaluate<number>(probe.inspectorPort, "__zefkoBench.start('scrollThrough', 60)");
    const run = await awaitJob<ScrollRun>(probe.inspectorPort, id, 3000);
    if (i > 0) runs.push(run);
  }
  return runs;
}

/** Where the ticks' time goes, from WebKit's timeline of a few more (the inspector is attached). */
async function nativeDiagnostic(probe: Probe, who: string): Promise<void> {
  await diagnostic(NATIVE_PARTS_SECTION, who, async () => {
    const parts = await nativeTickParts(probe);
    keepRaw("nativeTickParts", who, parts);
    nativePartRows(who, parts);
  });
}

/** The floor: the same clicks on the bare reference page, where a click only toggles a class. */
async function nativeReferenceTicks(): Promise<number[]> {
  const probe = await Probe.launch(paths.xprobe, REFERENCE_TICK, freshHome(), log);
  try {
    await probe.next("loaded", 30_000);
    await probe.ask("quiet 500", 60_000);
    const floor = await nativeTicks(probe);
    await nativeDiagnostic(probe, "native reference");
    return floor;
  } finally {
    await probe.stop();
  }
}

export const TICK_SECTION = "3. ticking a task: click → next painted frame";

export function referenceTickRow(engine: string, floor: number[]): Row {
  return {
    section: TICK_SECTION,
    name: `${engine} reference: a bare page toggles one row's class`,
    unit: "ms",
    figure: figure(floor),
  };
}

/** The planner's ticks at one size, and their ratio to the reference's, click by click. */
export function tickRows(engine: string, size: number, ms: number[], floor: number[]): Row[] {
  const count = size.toLocaleString("en");
  const ratios = ms.slice(0, floor.length).map((t, i) => t / floor[i]);
  const out: Row[] = [
    { section: TICK_SECTION, name: `${engine}, ${count} tasks`, unit: "ms", figure: figure(ms) },
  ];
  out.push({
    section: TICK_SECTION,
    name: `  ${engine}, ${count} tasks / reference`,
    unit: "×",
    figure: figure(ratios),
    budget: tickBudget(size),
    digits: 2,
  });
  return out;
}

export async function measureNative(seeded: Map<number, string>): Promise<void> {
  const ticks: Record<number, number[]> = {};
  say("native reference ticks");
  const floor = await nativeReferenceTicks();
  raw.nativeReferenceTicks = floor;
  rows.push(referenceTickRow("native", floor));
  for (const size of SIZES) {
    const home = freshHome();
    installDatabase(seeded.get(size) as string, home.config);
    const probe = await Probe.launch(paths.xprobe, ZEFKO, home, log);
    try {
      await settled(probe);
      say(`native ticks, ${size} tasks`);
      ticks[size] = await nativeTicks(probe);
      rows.push(...tickRows("native", size, ticks[size], floor));
      if (size === 1000) {
        say("native bridge round trip");
        await injectNative(probe);
        const means: number[] = [];
        const floors: number[] = [];
        const hops: number[] = [];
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
          const hop = await evaluate<number>(
            probe.inspectorPort,
            "__zefkoBench.start('bridgeWorkerHop', 1000)",
          );
          hops.push(await awaitJob<number>(probe.inspectorPort, hop, 2000));
        }
        raw.nativeRoundTrip = { select: means, isVisible: floors, load: hops };
        say("native ticks while a 2-second statement runs");
        const during = await nativeTicksDuringSlowStatement(probe);
        raw.nativeTicksDuringSlowStatement = during;
        rows.push(...slowTickRows("native", during, floor));
        rows.push(
          {
            section: ROUND_TRIP_SECTION,
            name: "native (WebKitGTK)",
            unit: "ms",
            figure: figure(means),
            digits: 3,
          },
          {
            section: ROUND_TRIP_SECTION,
            name: "native, window.isVisible instead (no SQLite)",
            unit: "ms",
            figure: figure(floors),
            digits: 3,
          },
          {
            section: ROUND_TRIP_SECTION,
            name: "native, sql.load instead (through the database worker, no statement)",
            unit: "ms",
            figure: figure(hops),
            digits: 3,
          },
          {
            section: ROUND_TRIP_SECTION,
            name: "ratio sql.select / window.isVisible",
            unit: "×",
            figure: figure(means.map((m, i) => m / floors[i])),
            budget: { limit: 1.15, text: "<= 1.15" },
            digits: 2,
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
        say("native scrolls through today");
        const scrolls = await nativeScrolls(probe);
        raw.nativeScrolls = scrolls.map((r) => r.intervals);
        rows.push(...scrollRows("native", scrolls));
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
      if (size !== 100) await nativeDiagnostic(probe, `native, ${size.toLocaleString("en")} tasks`);
    } finally {
      await probe.stop();
    }
  }
  raw.nativeTicks = ticks;
}

const BREAKDOWN_SECTION = "3b. where one refresh's time goes, 10,000 tasks (diagnostic)";
const PARTS: [keyof RefreshBreakdown, string][] = [
  ["queries", "the shown page's reads over the bridge (one batch)"],
  ["markup", "markup of the shown page"],
  ["render", "whole render (markup, DOM, style, layout)"],
  ["frame", "to the next frame"],
];

export function breakdownRows(engine: string, runs: RefreshBreakdown[]): void {
  for (const [part, label] of PARTS) {
    rows.push({
      section: BREAKDOWN_SECTION,
      name: `${engine}: ${label}`,
      unit: "ms",
      figure: figure(runs.map((r) => r[part])),
    });
  }
}

export const ROUND_TRIP_SECTION = "4. bridge round trip (mean of 1,000 awaited sql.select of one row)";

/** Budgets as multiples of the same engine's reference tick in the same run. */
export function tickBudget(size: number): Row["budget"] {
  if (size === 1000) return { limit: 1.5, text: "<= 1.50" };
  if (size === 10_000) return { limit: 2, text: "<= 2.00" };
  return undefined;
}

export async function measureIdle(seeded: Map<number, string>): Promise<void> {
  const home = freshHome();
  installDatabase(seeded.get(1000) as string, home.config);
  const zefko = await Probe.launch(paths.xprobe, ZEFKO, home, log);
  let reference: Probe | undefined;
  try {
    await settled(zefko);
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
