// The third update: refresh reads the data of the shown page into the state and renders, then
// reads the other pages' data, so that a change at thousands of tasks reaches the screen after
// reading what is on it, not the month and week behind it.
import {
  addDays,
  addMonths,
  type DayKey,
  dateOfDayKey,
  dayKeyOf,
  endOfWeek,
  monthGridStart,
  startOfWeek,
} from "../calendar";
import { render } from "../render";
import { state, TAB_ORDER, type TabName, type UiState } from "../state";
import {
  type DayCount,
  inboxTasks,
  type Query,
  runQueries,
  type Task,
  tasksForDay,
  tasksInRange,
  tasksPerDay,
} from "../store";

type PageData = Pick<
  UiState,
  "tasksToday" | "weekTasks" | "monthTasks" | "inbox" | "weekDensity" | "monthDensity"
>;

/** One read of a page and the part of the state its answer becomes. */
type Reading = [Query<unknown>, (answer: unknown) => Partial<PageData>];

function densityMap(rows: readonly DayCount[]): Map<number, number> {
  const map = new Map<number, number>();
  for (const row of rows) map.set(row.date, row.count);
  return map;
}

function tasksInto(key: "tasksToday" | "weekTasks" | "monthTasks" | "inbox", query: Query<Task[]>): Reading {
  return [query, (answer) => ({ [key]: answer as Task[] })];
}

function countsInto(key: "weekDensity" | "monthDensity", query: Query<DayCount[]>): Reading {
  return [query, (answer) => ({ [key]: densityMap(answer as DayCount[]) })];
}

/** The reads a page's rows, dots and title lines need; the statements are the store's own. */
function readingsOf(tab: TabName, today: DayKey): Reading[] {
  switch (tab) {
    case "today":
      return [tasksInto("tasksToday", tasksForDay(today))];
    case "week": {
      const selected = dateOfDayKey(state.weekSelectedDate);
      const first = dayKeyOf(startOfWeek(selected));
      const last = dayKeyOf(endOfWeek(selected));
      return [
        tasksInto("weekTasks", tasksInRange(first, last)),
        countsInto("weekDensity", tasksPerDay(first, last)),
      ];
    }
    case "month": {
      const month = state.visibleMonth;
      const gridFirst = dayKeyOf(monthGridStart(month));
      const monthLast = dayKeyOf(addDays(addMonths(month, 1), -1));
      return [
        tasksInto("monthTasks", tasksInRange(dayKeyOf(month), monthLast)),
        countsInto("monthDensity", tasksPerDay(gridFirst, gridFirst + 41)),
      ];
    }
    case "inbox":
      return [tasksInto("inbox", inboxTasks())];
  }
}

/** What a page holds when it has not been read. */
function unread(tab: TabName): Partial<PageData> {
  switch (tab) {
    case "today":
      return { tasksToday: [] };
    case "week":
      return { weekTasks: [], weekDensity: new Map() };
    case "month":
      return { monthTasks: [], monthDensity: new Map() };
    case "inbox":
      return { inbox: [] };
  }
}

// Every read is numbered; a page's data is only ever replaced by a later read's answer, so an
// answer that comes late (a read of the pages not shown, overtaken by a change) cannot bring back
// rows older than those on screen.
let reads = 0;
const written: Record<TabName, number> = { today: 0, week: 0, month: 0, inbox: 0 };

/**
 * Reads the data of the given pages (the shown one by default) in one round trip, all of the
 * database at one moment. The other pages are emptied, except the page shown by the time the
 * answer comes: a page that was not read holds nothing rather than old rows.
 */
export async function loadViewData(tabs: readonly TabName[] = [state.tab]): Promise<void> {
  const read = ++reads;
  const today = dayKeyOf(new Date());
  const wanted = TAB_ORDER.filter((tab) => tabs.includes(tab));
  const readings = wanted.map((tab) => readingsOf(tab, today));
  const answers = await runQueries(readings.flat().map(([query]) => query));
  const next: Partial<PageData> = {};
  let at = 0;
  for (const [i, tab] of wanted.entries()) {
    const parts = readings[i].map(([, part]) => part(answers[at++]));
    if (read < written[tab]) continue;
    written[tab] = read;
    for (const part of parts) Object.assign(next, part);
  }
  for (const tab of TAB_ORDER) {
    if (wanted.includes(tab) || tab === state.tab || read < written[tab]) continue;
    written[tab] = read;
    Object.assign(next, unread(tab));
  }
  Object.assign(state, next);
}

/** The tabs from one to the other, both included, in their order: the pages a slide passes. */
export function tabsBetween(from: TabName, to: TabName): TabName[] {
  const a = TAB_ORDER.indexOf(from);
  const b = TAB_ORDER.indexOf(to);
  return TAB_ORDER.slice(Math.min(a, b), Math.max(a, b) + 1);
}

// The pages not shown are read again after each refresh's render, off the path from a change to
// the screen. Until that read is in, a tab switch waits for it; when it failed, the switch reads
// the pages it passes itself.
let othersReading: Promise<boolean> | null = null;
let othersRead = true;

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The start-up reads every page at once: the first render shows the whole state. */
export async function loadAllViewData(): Promise<void> {
  await loadViewData(TAB_ORDER);
  othersRead = true;
}

/**
 * Null when the pages a switch to `to` passes hold what the database held at the latest change,
 * so that the switch can slide at once; otherwise what to wait for before sliding.
 */
export function readBeforeSwitch(to: TabName): Promise<void> | null {
  const change = shownAhead;
  if (change === null && othersReading === null && othersRead) return null;
  return (async () => {
    // The change's refresh starts the read of the pages not shown before the change completes.
    if (change !== null) await change.catch(() => undefined);
    const reading = othersReading;
    if (reading === null && othersRead) return;
    if (reading === null || !(await reading)) await loadViewData(tabsBetween(state.tab, to));
  })();
}

// A change the shown page shows before it is written is in no page's data yet: until it and its
// refresh are done, a tab switch waits, so that another page cannot slide in without it.
let shownAhead: Promise<void> | null = null;

/** Runs a change that the shown page already shows; it ends with its refresh. */
export async function changeShownAhead(change: () => Promise<void>): Promise<void> {
  const running = change();
  shownAhead = running;
  try {
    await running;
  } finally {
    if (shownAhead === running) shownAhead = null;
  }
}

export async function refresh(): Promise<void> {
  let settle: (ok: boolean) => void = () => {};
  const reading = new Promise<boolean>((resolve) => {
    settle = resolve;
  });
  othersReading = reading;
  const finish = (ok: boolean) => {
    if (othersReading === reading) {
      othersReading = null;
      othersRead = ok;
    }
    settle(ok);
  };
  try {
    // A tab switch may bring another page into view while the reads are on their way: read again
    // for it, so that the render shows what the database holds on the page that is shown.
    for (;;) {
      const tab = state.tab;
      await loadViewData([tab]);
      if (tab === state.tab) break;
    }
  } catch (error) {
    finish(false);
    throw error;
  }
  render();
  const shown = state.tab;
  loadViewData(TAB_ORDER.filter((tab) => tab !== shown)).then(
    () => finish(true),
    (error: unknown) => {
      console.error(`reading the pages not shown failed: ${failureText(error)}`);
      finish(false);
    },
  );
}
