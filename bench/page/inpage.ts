// Runs inside the planner's own page: injected by Playwright into the devhost page in Chromium,
// and evaluated through WebKit's inspector in the native program's web view. It imports the
// page's modules, so what it times is the product's code over the product's bridge; its own
// copy of the bridge client picks the transport the page would (native handler or devhost).
import { loadViewData } from "../../ui/src/app";
import { dayKeyOf } from "../../ui/src/calendar";
import { buildExportText, exportPlan } from "../../ui/src/export";
import { render } from "../../ui/src/render";
import { call, Database } from "../../ui/src/shell";
import { state } from "../../ui/src/state";
import { DATABASE_CONNECTION, listAllTasks } from "../../ui/src/store";
import { renameTask } from "../../ui/src/store/tasks";
import { CalDavClient } from "../../ui/src/sync/caldav";
import { SyncRun } from "../../ui/src/sync/engine";
import { prepareSyncTables } from "../../ui/src/sync/store";
import { type Http, hostHttp, setHostAccount } from "../../ui/src/sync/transport";
import { pageMarkup } from "../../ui/src/views";

const FIRST_RENDER_MARK = "zefko-first-render";

export interface StartTimes {
  /** Wall-clock milliseconds of the navigation's start. */
  timeOrigin: number;
  /** Milliseconds after timeOrigin; null when the page does not set the mark. */
  firstRender: number | null;
  firstContentfulPaint: number | null;
  /** When the root first had content, as seen by an observer installed before the page ran. */
  observedFirstRender: number | null;
  /** The load event's end, after timeOrigin. */
  loadEnd: number | null;
  /** Rendered task rows: the start-up really showed the seeded plan. */
  rows: number;
  /** When each of the start-up's lines ended ("zefko-line-NAME" marks), after timeOrigin. */
  lines: Record<string, number>;
}

function startTimes(): StartTimes {
  const mark = performance.getEntriesByName(FIRST_RENDER_MARK, "mark")[0];
  const paint = performance
    .getEntriesByType("paint")
    .find((entry) => entry.name === "first-contentful-paint");
  const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  return {
    timeOrigin: performance.timeOrigin,
    firstRender: mark ? mark.startTime : null,
    firstContentfulPaint: paint ? paint.startTime : null,
    observedFirstRender: (globalThis as { __zefkoFirstRender?: number }).__zefkoFirstRender ?? null,
    loadEnd: navigation ? navigation.loadEventEnd : null,
    rows: document.querySelectorAll(".task-row").length,
    lines: Object.fromEntries(
      performance
        .getEntriesByType("mark")
        .filter((entry) => entry.name.startsWith("zefko-line-"))
        .map((entry) => [entry.name.slice("zefko-line-".length), entry.startTime]),
    ),
  };
}

async function meanCall(calls: number, once: () => Promise<unknown>): Promise<number> {
  for (let i = 0; i < 50; i++) await once();
  const start = performance.now();
  for (let i = 0; i < calls; i++) await once();
  return (performance.now() - start) / calls;
}

/** Mean milliseconds of one awaited sql.select of one row, over `calls` calls after a warm-up. */
async function bridgeRoundTrip(calls: number): Promise<number> {
  const db = await Database.load(DATABASE_CONNECTION);
  return meanCall(calls, () => db.select("SELECT * FROM tasks LIMIT 1"));
}

/** The same for window.isVisible: the bridge's own cost, without SQLite. */
async function bridgeFloor(calls: number): Promise<number> {
  return meanCall(calls, () => call("window.isVisible"));
}

/** The same for sql.load of the open database: a round trip through the database worker, no statement. */
async function bridgeWorkerHop(calls: number): Promise<number> {
  return meanCall(calls, () => call("sql.load", { db: DATABASE_CONNECTION }));
}

/** A statement that keeps SQLite busy for a while: counting up to `n` (about 2 s for a few million). */
function slowQuery(n: number): string {
  return `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${Math.round(n)}) SELECT count(*) AS n FROM c`;
}

export interface SlowStatement {
  /** Wall-clock milliseconds at which the call was made and its answer arrived. */
  startedAt: number;
  answeredAt: number;
}

/** One awaited sql.select of the slow statement, counting to `n`. */
async function slowStatement(n: number): Promise<SlowStatement> {
  const db = await Database.load(DATABASE_CONNECTION);
  const startedAt = performance.timeOrigin + performance.now();
  await db.select(slowQuery(n));
  return { startedAt, answeredAt: performance.timeOrigin + performance.now() };
}

/** The count the slow statement needs to take about `ms` on this machine. */
async function calibrateSlowStatement(ms: number): Promise<number> {
  let n = 200_000;
  for (let i = 0; i < 6; i++) {
    const { startedAt, answeredAt } = await slowStatement(n);
    const took = answeredAt - startedAt;
    if (took > ms / 4) return Math.round((n * ms) / took);
    n *= 4;
  }
  return n;
}

export interface ScrollRun {
  /** Intervals between the frames of the scroll, in ms. */
  intervals: number[];
  rows: number;
  distance: number;
}

/**
 * Scrolls the today page from its top to its end by `step` pixels a frame, and notes the time
 * between frames: what a person scrolling through a long day would see.
 */
async function scrollThrough(step: number): Promise<ScrollRun> {
  const page = document.querySelector<HTMLElement>('section.page[data-page="today"]');
  if (!page) throw new Error("no today page");
  page.scrollTop = 0;
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const intervals: number[] = [];
  return new Promise((resolve) => {
    let last: number | null = null;
    const frame = (now: number) => {
      if (last !== null) intervals.push(now - last);
      last = now;
      if (page.scrollTop + page.clientHeight >= page.scrollHeight - 1) {
        const rows = page.querySelectorAll(".task-row[data-id]").length;
        resolve({ intervals, rows, distance: page.scrollTop });
        page.scrollTop = 0;
        return;
      }
      page.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

export interface ExportBuild {
  ms: number[];
  tasks: number;
  chars: number;
}

/** buildExportText over the whole plan, `runs` times after one warm-up; the tasks are read once. */
async function exportBuild(runs: number): Promise<ExportBuild> {
  const tasks = await listAllTasks();
  const today = dayKeyOf(new Date());
  let chars = buildExportText(tasks, today).length;
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    chars = buildExportText(tasks, today).length;
    ms.push(performance.now() - start);
  }
  return { ms, tasks: tasks.length, chars };
}

/** One whole exportPlan: read, build, dialog (answered by the devhost), write. */
async function exportWhole(): Promise<number> {
  const start = performance.now();
  await exportPlan();
  return performance.now() - start;
}

export interface RefreshBreakdown {
  /** loadViewData: the shown page's reads in one batch over the bridge, answers parsed. */
  queries: number;
  /** The shown page's markup string alone (a full render builds no other page). */
  markup: number;
  /**
   * The whole render: markup, patching the root's content to match it, and the style and layout
   * that its restoring of scroll offsets forces.
   */
  render: number;
  /** From the end of layout to the task after the next frame. */
  frame: number;
  rows: number;
}

/**
 * The parts of one refresh, timed with this bundle's own copy of the page's state and update
 * code (same data, same markup, same root element). It replaces what the page shows with an
 * identical render, so it runs last in a session.
 */
async function refreshBreakdown(): Promise<RefreshBreakdown> {
  const t0 = performance.now();
  await loadViewData();
  const t1 = performance.now();
  const markup = pageMarkup(state, dayKeyOf(new Date()), state.tab).length;
  const t2 = performance.now();
  render();
  // Layout is normally forced inside render already; this catches a render that did not.
  void document.body.offsetHeight;
  const t3 = performance.now();
  await new Promise<void>((done) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(null);
    }),
  );
  const t4 = performance.now();
  if (markup === 0) throw new Error("nothing rendered");
  return {
    queries: t1 - t0,
    markup: t2 - t1,
    render: t3 - t2,
    frame: t4 - t3,
    rows: document.querySelectorAll(".task-row").length,
  };
}

export interface RowProbe {
  /** Centre of the first today row's circle, in CSS pixels of the viewport. */
  x: number;
  y: number;
  done: boolean;
  id: string;
}

function firstTodayRow(): RowProbe | null {
  const row = document.querySelector<HTMLElement>('section.page[data-page="today"] .task-row[data-id]');
  const circle = row?.querySelector<HTMLElement>(".circle");
  if (!row || !circle) return null;
  const box = circle.getBoundingClientRect();
  return {
    x: Math.round(box.left + box.width / 2),
    y: Math.round(box.top + box.height / 2),
    done: circle.classList.contains("done"),
    id: row.dataset.id ?? "",
  };
}

/**
 * Resolves once no transition or animation has run for a quarter of a second (the hover a pointer
 * brings has faded in): a click then meets the page at rest, as a user's click does, and as the
 * native clicks do, rather than in the middle of frames that the tick's own frame would queue
 * behind.
 */
function settled(timeoutMs: number): Promise<void> {
  const until = performance.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (document.getAnimations().length === 0) setTimeout(resolve, 250);
      else if (performance.now() > until) reject(new Error("the page did not come to rest"));
      else setTimeout(check, 20);
    };
    check();
  });
}

/**
 * Resolves with the milliseconds from the next click to the frame painted after the first tick
 * mark's change: the click is seen in the capture phase before the page's own handler, the change
 * as the first mutation after which the first today row's circle shows the other state (however
 * the page updates its document: a rebuilt root, a patch, a toggled class), and the paint as the
 * task that runs once the frame after it has been produced. The same in the planner and in the
 * reference page.
 */
function armTick(timeoutMs: number): Promise<number> {
  const before = firstTodayRow();
  if (!before) return Promise.reject(new Error("today has no task row to tick"));
  return new Promise((resolve, reject) => {
    let clickedAt: number | null = null;
    const timer = setTimeout(() => {
      observer.disconnect();
      reject(new Error("the tick mark did not change after the click"));
    }, timeoutMs);
    const observer = new MutationObserver(() => {
      if (clickedAt === null) return;
      const now = firstTodayRow();
      if (!now || now.id !== before.id || now.done === before.done) return;
      const from = clickedAt;
      observer.disconnect();
      clearTimeout(timer);
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now() - from);
        channel.port2.postMessage(null);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    window.addEventListener(
      "click",
      () => {
        clickedAt = performance.now();
      },
      { capture: true, once: true },
    );
  });
}

// The inspector protocol answers evaluations synchronously, so long work runs as a job whose
// outcome is read by later evaluations.
interface Job {
  done: boolean;
  value?: unknown;
  error?: string;
}
const jobs: Job[] = [];

const JOBS = {
  bridgeRoundTrip,
  bridgeFloor,
  bridgeWorkerHop,
  exportBuild,
  refreshBreakdown: () => refreshBreakdown(),
  slowStatement,
  calibrateSlowStatement,
  scrollThrough,
};

function start(name: keyof typeof JOBS, arg: number): number {
  const job: Job = { done: false };
  const work: Promise<unknown> = JOBS[name](arg);
  work.then(
    (value) => Object.assign(job, { done: true, value }),
    (error: unknown) => Object.assign(job, { done: true, error: String(error) }),
  );
  return jobs.push(job) - 1;
}

function outcome(id: number): Job | undefined {
  return jobs[id];
}

// ---- sync ---------------------------------------------------------------------------------------

export interface SyncFigure {
  ms: number;
  /** http.request calls, each one round trip to the server. */
  requests: number;
  sent: number;
  received: number;
}

/** Hands the account to the host and makes a new to-do calendar; its address. */
async function syncSetUp(server: string, user: string, password: string): Promise<string> {
  await prepareSyncTables();
  await setHostAccount(server, user, password);
  const client = new CalDavClient(hostHttp);
  return (await client.makeCalendar(await client.discover(server), "Zefko bench")).url;
}

/** One whole sync run with the engine the scheduler uses, its requests counted. */
async function syncOnce(calendar: string): Promise<SyncFigure> {
  let requests = 0;
  const counting: Http = (...args) => {
    requests++;
    return hostHttp(...args);
  };
  const start = performance.now();
  const counts = await new SyncRun(new CalDavClient(counting), calendar).run();
  return { ms: performance.now() - start, requests, sent: counts.sent, received: counts.received };
}

/** Renames the first task, as typing a new title does. */
async function renameOne(title: string): Promise<void> {
  const [first] = await listAllTasks();
  if (!first) throw new Error("the plan has no task to rename");
  await renameTask(first.id, title);
}

export const bench = {
  syncSetUp,
  syncOnce,
  renameOne,
  startTimes,
  bridgeRoundTrip,
  bridgeFloor,
  exportBuild,
  exportWhole,
  refreshBreakdown,
  firstTodayRow,
  armTick,
  settled,
  slowStatement,
  calibrateSlowStatement,
  scrollThrough,
  start,
  outcome,
};

(globalThis as { __zefkoBench?: typeof bench }).__zefkoBench = bench;
