// Start-up of the native program beside the reference window, and the memory after it.
import {
  freshHome,
  log,
  MIB,
  paths,
  REFERENCE,
  REFERENCE_TICK,
  RUNS,
  raw,
  rows,
  say,
  wait,
  ZEFKO,
} from "./context";
import { evaluate } from "./inspector";
import { type makeHome, Probe } from "./native";
import { firstRenderAt, nativeStartTimes } from "./nativepage";
import { MEMORY_KINDS, treePss, treePssByKind } from "./procs";
import { installDatabase } from "./seed";
import { figure } from "./stats";
import { diagnostic, recordTimeline } from "./tickparts";
import { descendants, ms, type TimelineRecord } from "./tickrecords";

function since(at: number | null, start: number): number | null {
  return at === null ? null : at - start;
}

interface ReferenceRun {
  mapped: number;
  /** Navigation start in its web process, after exec. */
  navigation: number;
  loaded: number;
  /** The window's look settled on the screen, after exec (null: never watched). */
  onScreen: number | null;
  pss: number;
  uss: number;
  pssProcesses: { name: string; pss: number; uss: number }[];
  /** PSS by process and kind of mapping, read with the PSS. */
  pssKinds: Record<string, number>;
  /** When each of its steps ended, after exec: main, display, web-view, navigation. */
  steps: Record<string, number>;
}

async function referenceRun(): Promise<ReferenceRun> {
  const probe = await Probe.launch(paths.xprobe, REFERENCE, freshHome(), log);
  try {
    const loadedAt = Number((await probe.next("loaded", 30_000)).split(" ")[1]);
    await wait(Math.max(0, loadedAt + 5000 - Date.now()));
    const memory = treePss(probe.pid);
    const pssKinds = treePssByKind(probe.pid, "reference");
    const origin = await evaluate<number>(probe.inspectorPort, "performance.timeOrigin");
    return {
      mapped: probe.mappedMs - probe.execMs,
      navigation: origin - probe.execMs,
      loaded: loadedAt - probe.execMs,
      onScreen: since(probe.settledOnScreen(), probe.execMs),
      pss: memory.total,
      uss: memory.private,
      pssProcesses: memory.byProcess.map(({ name, pss, uss }) => ({ name, pss, uss })),
      pssKinds,
      steps: hostSteps(probe),
    };
  } finally {
    await probe.stop();
  }
}

/**
 * The reference window showing its tick page instead of the empty one: a few rows of text in the
 * planner's fonts, and nothing else of the planner. When it shows on screen, after exec.
 */
async function referenceTextRun(): Promise<number> {
  const probe = await Probe.launch(paths.xprobe, REFERENCE_TICK, freshHome(), log);
  try {
    const loadedAt = Number((await probe.next("loaded", 30_000)).split(" ")[1]);
    await wait(Math.max(0, loadedAt + 2000 - Date.now()));
    return since(probe.settledOnScreen(), probe.execMs) ?? Number.NaN;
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
  /** The engine's first contentful paint, after exec (null: it reported none). */
  contentfulPaint: number | null;
  /** When each start-up line of the page ended, after exec. */
  lines: Record<string, number>;
  by: "mark" | "fcp";
  /** The window's look settled on the screen, after exec (null: never watched). */
  onScreen: number | null;
  pss?: number;
  uss?: number;
  pssProcesses?: { name: string; pss: number; uss: number }[];
  pssAfterInspector?: boolean;
  /** PSS by process and kind of mapping, read once about 5 s after the first render. */
  pssKinds?: Record<string, number>;
  /** When each step of the host's start ended, after exec (core/program.hpp, mark_startup). */
  hostSteps: Record<string, number>;
}

// The host's start-up steps in their order: the program's entry, the configuration, the
// display (opened while the single-instance guard is claimed), the guard, the window, the web
// view, the page's address asked for, and the rest of the set-up (tray, theme file, docking).
const HOST_STEPS = ["main", "configuration", "display", "guard", "window", "web-view", "navigation", "setup"];

// The reference's own steps, the same names.
const REFERENCE_STEPS = ["main", "display", "web-view", "navigation"];

function hostSteps(probe: Probe): Record<string, number> {
  const steps: Record<string, number> = {};
  for (const line of probe.takeLines("startup ")) {
    const [, step, at] = line.split(" ");
    steps[step] = Number(at) - probe.execMs;
  }
  return steps;
}

/**
 * The table's rows for a program's steps, each from the end of the step before it, and then from
 * its request for the page to the web process's navigation start.
 */
function stepRows(
  section: string,
  who: string,
  steps: readonly string[],
  runs: readonly { steps: Record<string, number>; navigation: number }[],
) {
  const between = (from: string | null, to: string) =>
    figure(
      runs.map((r) => (r.steps[to] ?? Number.NaN) - (from === null ? 0 : (r.steps[from] ?? Number.NaN))),
    );
  return [
    ...steps.map((step, i) => ({
      section,
      name: `    ${who}: ${i === 0 ? "exec" : steps[i - 1]} → ${step} done`,
      unit: "ms",
      figure: between(i === 0 ? null : steps[i - 1], step),
    })),
    {
      section,
      name: `    ${who}: navigation asked → page navigation starts`,
      unit: "ms",
      figure: figure(runs.map((r) => r.navigation - (r.steps.navigation ?? Number.NaN))),
    },
  ];
}

// The page's start-up lines, which run side by side; the first render waits for the last of them.
const START_LINES = ["theme", "window", "autostart", "tasks"];

const ON_SCREEN_NOTE =
  "read by xprobe from the screen: the last colour change of a pixel of the floating button (the reference: of its empty page) — when the render really showed";

// How long after the map the tree's memory is sampled before the inspector is asked anything.
const MEMORY_WATCH_MS = 10_000;
// When, after the map, the memory is read by kind of mapping (a slower read than the PSS's).
const KINDS_AFTER_MAP_MS = 5_200;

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
    let pssKinds: Record<string, number> | undefined;
    const sample = async (until: number) => {
      while (Date.now() < until) {
        samples.push({ at: Date.now(), memory: treePss(probe.pid) });
        // The first render follows the map within a few hundred milliseconds.
        if (!pssKinds && Date.now() >= probe.mappedMs + KINDS_AFTER_MAP_MS) {
          pssKinds = treePssByKind(probe.pid, "zefko");
        }
        await wait(200);
      }
    };
    if (memory) await sample(probe.mappedMs + MEMORY_WATCH_MS);
    const times = await nativeStartTimes(probe, rowsExpected);
    const first = firstRenderAt(times);
    // The screen may show the render well after the page has made it: its look is read once
    // nothing more can be on the way.
    await wait(Math.max(0, first.at + 5000 - Date.now()));
    const run: ZefkoRun = {
      onScreen: since(probe.settledOnScreen(), probe.execMs),
      mapped: probe.mappedMs - probe.execMs,
      navigation: times.timeOrigin - probe.execMs,
      loaded: times.timeOrigin + (times.loadEnd ?? Number.NaN) - probe.execMs,
      firstRender: first.at - probe.execMs,
      contentfulPaint:
        times.firstContentfulPaint === null
          ? null
          : times.timeOrigin + times.firstContentfulPaint - probe.execMs,
      lines: Object.fromEntries(
        Object.entries(times.lines).map(([line, at]) => [line, times.timeOrigin + at - probe.execMs]),
      ),
      by: first.by,
      hostSteps: hostSteps(probe),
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
      run.pssKinds = pssKinds;
    }
    return run;
  } finally {
    await probe.stop();
  }
}

interface ReloadParts {
  style: number;
  layout: number;
  paint: number;
}

/**
 * The first render once more in a warm web view, as WebKit's timeline records it: the page is
 * reloaded with the timeline on, and the records from its first-render mark to the first paint
 * after it are summed by kind. What the cold start spends beyond these is its first time.
 */
async function warmRenderParts(home: ReturnType<typeof makeHome>): Promise<ReloadParts> {
  const probe = await Probe.launch(paths.xprobe, ZEFKO, home, log);
  try {
    await nativeStartTimes(probe, 0);
    const { session, records } = await recordTimeline(probe.inspectorPort);
    try {
      await session.send("Runtime.evaluate", { expression: "location.reload()" });
      const deadline = Date.now() + 30_000;
      while (!afterMark(records) && Date.now() < deadline) await wait(100);
      await session.send("Timeline.stop");
    } finally {
      await session.close();
    }
    const frames = afterMark(records);
    if (!frames) throw new Error("the reload recorded no painted first render");
    const sum = (type: string) =>
      frames.flatMap((f) => descendants(f, type)).reduce((total, r) => total + ms(r), 0);
    return { style: sum("RecalculateStyles"), layout: sum("Layout"), paint: sum("Paint") };
  } finally {
    await probe.stop();
  }
}

/** The records from the one holding the first-render mark to the first that painted, once there. */
function afterMark(records: readonly TimelineRecord[]): TimelineRecord[] | null {
  const marked = records.findIndex((r) =>
    [r, ...descendants(r, "PerformanceMark"), ...descendants(r, "TimeStamp")].some(
      (m) => m.data?.message === "zefko-first-render",
    ),
  );
  if (marked < 0) return null;
  const painted = records.findIndex((r, i) => i >= marked && descendants(r, "Paint").length > 0);
  return painted < 0 ? null : records.slice(marked, painted + 1);
}

export async function measureStartup(seeded: Map<number, string>): Promise<void> {
  // Unmeasured first launches: the session's accessibility bus and the page cache start warm,
  // as on a desktop that has been running for a while.
  await referenceRun();
  await referenceTextRun();
  await zefkoRun(freshHome(), 0, false);
  const warmHome = freshHome();
  installDatabase(seeded.get(1000) as string, warmHome.config);
  await zefkoRun(warmHome, 1, false);

  const refs: ReferenceRun[] = [];
  const colds: ZefkoRun[] = [];
  const warms: ZefkoRun[] = [];
  const texts: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    say(`start-up pair ${i + 1}/${RUNS}`);
    // Alternating who goes first, so neither always finds the other's pages in the cache.
    if (i % 2 === 0) refs.push(await referenceRun());
    colds.push(await zefkoRun(freshHome(), 0, false));
    warms.push(await zefkoRun(warmHome, 1, true));
    if (i % 2 === 1) refs.push(await referenceRun());
    texts.push(await referenceTextRun());
  }
  raw.startup = { reference: refs, cold: colds, warm: warms, referenceWithText: texts };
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
    ...stepRows(
      s,
      "host",
      HOST_STEPS,
      colds.map((r) => ({ steps: r.hostSteps, navigation: r.navigation })),
    ),
    {
      section: s,
      name: "  of which page load event → first render",
      unit: "ms",
      figure: figure(colds.map((r) => r.firstRender - r.loaded)),
    },
    ...START_LINES.map((line) => ({
      section: s,
      name: `    page load event → its ${line} line done`,
      unit: "ms",
      figure: figure(colds.map((r) => (r.lines[line] ?? Number.NaN) - r.loaded)),
    })),
    {
      section: s,
      name: "  of which first render → on screen",
      unit: "ms",
      figure: figure(colds.map((r) => (r.onScreen ?? Number.NaN) - r.firstRender)),
    },
    {
      section: s,
      name: "    first render → the engine's first contentful paint",
      unit: "ms",
      figure: figure(colds.map((r) => (r.contentfulPaint ?? Number.NaN) - r.firstRender)),
      note: "WebKit notes its first contentful paint in the rendering update that follows the render, after its style and layout and before its painting",
    },
    {
      section: s,
      name: "    first contentful paint → on screen",
      unit: "ms",
      figure: figure(colds.map((r) => (r.onScreen ?? Number.NaN) - (r.contentfulPaint ?? Number.NaN))),
    },
    {
      section: s,
      name: "zefko cold: exec → first render on screen",
      unit: "ms",
      figure: figure(colds.map((r) => r.onScreen ?? Number.NaN)),
      note: ON_SCREEN_NOTE,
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
    ...stepRows(
      s,
      "reference",
      REFERENCE_STEPS,
      refs.map((r) => ({ steps: r.steps, navigation: r.navigation })),
    ),
    {
      section: s,
      name: "reference: exec → empty page on screen",
      unit: "ms",
      figure: figure(refs.map((r) => r.onScreen ?? Number.NaN)),
    },
    {
      section: s,
      name: "reference showing its tick page (rows of text in the planner's fonts): exec → on screen",
      unit: "ms",
      figure: figure(texts),
    },
    {
      section: s,
      name: "  − the reference's empty page on screen: a first paint with text",
      unit: "ms",
      figure: figure(texts.map((t, i) => t - (refs[i].onScreen ?? Number.NaN))),
      note: "a diagnostic, not the budget's floor: how much of a start-up a first paint with text costs by itself in this web view",
    },
    {
      section: s,
      name: "ratio cold first render / reference load",
      unit: "×",
      figure: figure(colds.map((r, i) => r.firstRender / refs[i].loaded)),
      digits: 2,
    },
    {
      section: s,
      name: "ratio on screen, cold zefko / reference",
      unit: "×",
      figure: figure(colds.map((r, i) => (r.onScreen ?? Number.NaN) / (refs[i].onScreen ?? Number.NaN))),
      budget: { limit: 1.15, text: "<= 1.15" },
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
      name: "zefko warm (1,000 tasks): exec → first render on screen",
      unit: "ms",
      figure: figure(warms.map((r) => r.onScreen ?? Number.NaN)),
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
    },
    { section: m, name: "reference", unit: "MiB", figure: figure(refs.map((r) => r.pss / MIB)) },
    {
      section: m,
      name: "zefko − reference",
      unit: "MiB",
      figure: figure(pss.map((z, i) => z - refs[i].pss / MIB)),
      budget: { limit: 30, text: "<= 30" },
    },
    {
      section: m,
      name: "zefko − reference, private memory only (USS)",
      unit: "MiB",
      figure: figure(warms.map((r, i) => ((r.uss ?? Number.NaN) - refs[i].uss) / MIB)),
      note: "PSS splits shared library pages among every process that maps them, other programs' included; the private part does not move with what else runs",
    },
  );
  kindRows(warms, refs);
  await diagnostic(s, "zefko, reloaded warm", async () => {
    const reloads: ReloadParts[] = [];
    for (let i = 0; i < Math.min(RUNS, 3); i++) reloads.push(await warmRenderParts(freshHome()));
    raw.warmRenderParts = reloads;
    for (const part of ["style", "layout", "paint"] as const) {
      rows.push({
        section: s,
        name: `zefko reloaded warm (WebKit's timeline): first render's ${part}`,
        unit: "ms",
        figure: figure(reloads.map((r) => r[part])),
      });
    }
  });
}

const KINDS_SECTION =
  "2b. where the memory difference lives (diagnostic: PSS by mapping, about 5 s after first render)";

const KIND_LABELS: Record<(typeof MEMORY_KINDS)[number], string> = {
  "engine code": "WebKit's and JavaScriptCore's code",
  "other libraries": "other libraries",
  anonymous: "anonymous memory (the engine's and the script's heaps)",
  "malloc heap": "the C heap",
  "font files": "font files",
  other: "other files and shared memory",
};

/** Zefko − reference, pair by pair, for each process and kind of mapping. */
function kindRows(warms: readonly ZefkoRun[], refs: readonly ReferenceRun[]): void {
  const diff = (key: (kinds: Record<string, number>) => number) =>
    figure(warms.map((r, i) => (r.pssKinds ? (key(r.pssKinds) - key(refs[i].pssKinds)) / MIB : Number.NaN)));
  const sum = (kinds: Record<string, number>, role: string) =>
    Object.entries(kinds).reduce((total, [k, v]) => (k.startsWith(`${role}/`) ? total + v : total), 0);
  // Every process's total; the kinds of mapping for the two where the difference lives.
  for (const role of ["web process", "host", "network process", "sandbox helpers"]) {
    rows.push({
      section: KINDS_SECTION,
      name: `${role}, zefko − reference`,
      unit: "MiB",
      figure: diff((k) => sum(k, role)),
    });
    if (role !== "web process" && role !== "host") continue;
    for (const kind of MEMORY_KINDS) {
      rows.push({
        section: KINDS_SECTION,
        name: `  ${KIND_LABELS[kind]}`,
        unit: "MiB",
        figure: diff((k) => k[`${role}/${kind}`] ?? 0),
      });
    }
  }
}
