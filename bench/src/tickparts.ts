// Where a tick's time goes, read from each engine's own record of a few more clicks: WebKit's
// timeline natively, Chromium's trace in Chromium. These clicks come after the measured ones, since
// the recording itself costs time; the rows are diagnostics, with no budget.
import type { Browser } from "playwright-core";
import type { PlannerPage } from "./chromium";
import { rows, wait } from "./context";
import { evaluate, InspectorSession } from "./inspector";
import type { Probe } from "./native";
import { figure, type Row } from "./stats";
import {
  CHROMIUM_PARTS,
  type ChromiumPart,
  type ChromiumTickParts,
  type NativeTickParts,
  splitTicks,
  splitTrace,
  type TimelineRecord,
  type TraceEvent,
} from "./tickrecords";

const CLICKS = 8;

export const NATIVE_PARTS_SECTION =
  "3d. where a native tick's time goes (diagnostic: WebKit's timeline, inspector attached)";
export const CHROMIUM_PARTS_SECTION = "3e. where a Chromium tick's time goes (diagnostic: Chromium's trace)";

// ---- natively -----------------------------------------------------------------------------------

interface Circle {
  x: number;
  y: number;
  done: boolean;
}

// The first today row and a circle of each state below it, read once before the recording: a
// reading between clicks would lay the page out inside it.
const circlesSource = `function () {
  const probe = (row) => {
    const circle = row.querySelector(".circle");
    const box = circle.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
             done: circle.classList.contains("done") };
  };
  const rows = [...document.querySelectorAll('section.page[data-page="today"] .task-row[data-id]')].map(probe);
  const below = rows.slice(1).filter((row) => row.y < innerHeight - 12);
  return { clicked: rows[0], done: below.find((r) => r.done), open: below.find((r) => !r.done) };
}`;

/** An inspector session whose WebKit timeline records into `records` until Timeline.stop. */
export async function recordTimeline(
  port: number,
): Promise<{ session: InspectorSession; records: TimelineRecord[] }> {
  const session = await InspectorSession.open(port);
  const records: TimelineRecord[] = [];
  session.on((method, params) => {
    if (method === "Timeline.eventRecorded") records.push((params as { record: TimelineRecord }).record);
  });
  try {
    // The page domain starts the inspector's clock (every record is at 0 without it); left
    // enabled, it has WebKit repaint the whole window on every change.
    await session.send("Page.enable");
    await session.send("Page.disable");
    await session.send("Timeline.enable");
    await session.send("Timeline.start", { maxCallStackDepth: 0 });
  } catch (error) {
    await session.close();
    throw error;
  }
  return { session, records };
}

/** A few clicks on the first today row with WebKit's timeline recording them. */
export async function nativeTickParts(probe: Probe): Promise<NativeTickParts[]> {
  const port = probe.inspectorPort;
  const circles = await evaluate<{ clicked: Circle; done?: Circle; open?: Circle }>(
    port,
    `(${circlesSource})()`,
  );
  const { clicked, done, open } = circles;
  if (!done || !open) throw new Error("today needs a done and an open task below the first");
  const { session, records } = await recordTimeline(port);
  const probeMs: number[] = [];
  try {
    let state = clicked.done;
    for (let i = 0; i <= CLICKS; i++) {
      const model = state ? open : done;
      const answer = await probe.ask(`tick ${clicked.x} ${clicked.y} 8 ${model.x} ${model.y} 10000`, 60_000);
      if (Number.isNaN(Number(answer[0])))
        throw new Error(`a tick could not be measured: ${answer.join(" ")}`);
      probeMs.push(Number(answer[0]));
      state = !state;
      await probe.ask("quiet 300", 60_000);
    }
    await session.send("Timeline.stop");
    await wait(300);
  } finally {
    await session.close();
  }
  // The first warms the path up, as in the measured series.
  return splitTicks(records, probeMs).slice(1);
}

const NATIVE_PARTS: [keyof NativeTickParts, string][] = [
  ["press", "press: its handlers and the engine's handling of it"],
  ["click", "release and click: the handlers and the DOM changes they make"],
  ["style", "style of the frame"],
  ["layout", "layout of the frame"],
  ["paint", "paint of the frame"],
  ["other", "rest of the web process's frames"],
];

export function nativePartRows(who: string, ticks: readonly NativeTickParts[]): void {
  const inWebProcess = (t: NativeTickParts) => t.press + t.click + t.style + t.layout + t.paint + t.other;
  const section = NATIVE_PARTS_SECTION;
  rows.push({
    section,
    name: `${who}: click → painted frame (xprobe)`,
    unit: "ms",
    figure: figure(ticks.map((t) => t.probe)),
  });
  for (const [part, label] of NATIVE_PARTS) {
    rows.push({
      section,
      name: `  ${label}`,
      unit: "ms",
      figure: figure(ticks.map((t) => t[part])),
      digits: 2,
      note:
        part === "paint"
          ? `${who}: ${figure(ticks.map((t) => t.paintedPixels))?.median ?? 0} px painted a tick`
          : undefined,
    });
  }
  rows.push({
    section,
    name: "  outside them: the click's way in and the frame's way to the screen",
    unit: "ms",
    figure: figure(ticks.map((t) => t.probe - inWebProcess(t))),
    digits: 2,
  });
}

// ---- in Chromium ----------------------------------------------------------------------------------

const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "toplevel",
  "blink",
  "cc",
];

export async function chromiumTickParts(browser: Browser, page: PlannerPage): Promise<ChromiumTickParts[]> {
  await browser.startTracing(page.page, { categories: TRACE_CATEGORIES });
  const ticked = (async () => {
    for (let i = 0; i <= CLICKS; i++) {
      await page.tick();
      await wait(300);
    }
  })();
  // The trace is ended whatever happened to the clicks: another cannot start while one runs.
  const outcome = await ticked.then(
    () => null,
    (error: unknown) => error,
  );
  const trace = JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] };
  if (outcome !== null) throw outcome;
  return splitTrace(trace.traceEvents).slice(1);
}

const CHROMIUM_LABELS: Record<ChromiumPart, string> = {
  script: "script: handlers, their microtasks, the page's clock",
  bridge: "the write's request to the devhost (a fetch)",
  markup: "HTML parsed for the changed row and title",
  style: "style",
  layout: "layout",
  input: "hit testing and input handling",
  paint: "pre-paint, paint, layers and commit (with the rows' visibility observer)",
  other: "other main-thread work",
};

export function chromiumPartRows(who: string, ticks: readonly ChromiumTickParts[]): void {
  const section = CHROMIUM_PARTS_SECTION;
  rows.push({
    section,
    name: `${who}: click → task after the frame, traced`,
    unit: "ms",
    figure: figure(ticks.map((t) => t.total)),
    digits: 2,
  });
  for (const part of CHROMIUM_PARTS) {
    rows.push({
      section,
      name: `  ${CHROMIUM_LABELS[part]}`,
      unit: "ms",
      figure: figure(ticks.map((t) => t[part])),
      digits: 2,
    });
  }
  const busy = (t: ChromiumTickParts) => CHROMIUM_PARTS.reduce((sum, part) => sum + t[part], 0);
  rows.push({
    section,
    name: "  main thread idle (waiting for the frame)",
    unit: "ms",
    figure: figure(ticks.map((t) => t.total - busy(t))),
    digits: 2,
  } satisfies Row);
}

/** Runs a diagnostic; its failure becomes a row of its own and leaves the section's figures be. */
export async function diagnostic(section: string, who: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (error) {
    rows.push({
      section,
      name: `${who}: (diagnostic failed)`,
      unit: "",
      figure: null,
      note: error instanceof Error ? error.message : String(error),
    });
  }
}
