// The pages' data and the third update. Every read runs in the controller's turn, behind the
// changes asked for before it: a change leaves every page behind the database; refresh reads the
// shown page into the state and draws it, and the other pages in a turn of their own after that,
// so that a change at thousands of tasks reaches the screen after reading what is on it, not the
// month and week behind it. A tab switch reads the pages it passes that are still behind.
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
import { controller, inTurn } from "./controller";
import { failureText } from "./failure";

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

/** What a page holds when it is behind the database. */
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

/**
 * Reads the given pages in one round trip, all of the database at one moment, into the state;
 * they are current from then on. Runs in a turn. No pages, no round trip.
 */
async function readPages(tabs: readonly TabName[]): Promise<void> {
  const wanted = TAB_ORDER.filter((tab) => tabs.includes(tab));
  if (wanted.length === 0) return;
  const readings = wanted.map((tab) => readingsOf(tab, dayKeyOf(new Date())));
  const answers = await runQueries(readings.flat().map(([query]) => query));
  const next: Partial<PageData> = {};
  let at = 0;
  for (const [, part] of readings.flat()) Object.assign(next, part(answers[at++]));
  Object.assign(state, next);
  for (const tab of wanted) controller.currentPages.add(tab);
}

/** Reads the given pages (the shown one by default), in turn. */
export function loadViewData(tabs: readonly TabName[] = [state.tab]): Promise<void> {
  return inTurn(() => readPages(tabs));
}

/** The start-up reads every page at once: the first render shows the whole state. */
export function loadAllViewData(): Promise<void> {
  return loadViewData(TAB_ORDER);
}

/** Reads, in a turn, the pages that a slide from one tab to the other passes and that are behind. */
export function readPagesPassed(from: TabName, to: TabName): Promise<void> {
  const a = TAB_ORDER.indexOf(from);
  const b = TAB_ORDER.indexOf(to);
  const passed = TAB_ORDER.slice(Math.min(a, b), Math.max(a, b) + 1);
  return readPages(passed.filter((tab) => !controller.currentPages.has(tab)));
}

/**
 * The full render. The menus are built closed and a scroll to the selected day is done by it:
 * the state says so afterwards.
 */
export function redraw(): void {
  render();
  state.menuOpen = false;
  state.themeSubmenuOpen = false;
  state.pendingScrollToSelected = false;
}

/** The pages not shown that are behind, read after the shown one was drawn; a failure only logs. */
async function readPagesNotShown(): Promise<void> {
  const behind = TAB_ORDER.filter((tab) => tab !== state.tab && !controller.currentPages.has(tab));
  try {
    await readPages(behind);
  } catch (error) {
    console.error(`reading the pages not shown failed: ${failureText(error)}`);
  }
}

/**
 * The refresh as the end of a change's turn: every page is behind the database now; the shown
 * one is read and drawn, and the others, emptied, are read in the next turn. The turns asked for
 * meanwhile (a tab switch clicked as the change showed) come first and read what they pass.
 */
export async function refreshInTurn(): Promise<void> {
  controller.currentPages.clear();
  await readPages([state.tab]);
  const behind: Partial<PageData> = {};
  for (const tab of TAB_ORDER) if (tab !== state.tab) Object.assign(behind, unread(tab));
  Object.assign(state, behind);
  redraw();
  void inTurn(readPagesNotShown);
}

/** In a turn of its own: reads the shown page and draws it, then reads the others. */
export function refresh(): Promise<void> {
  return inTurn(refreshInTurn);
}

/** Runs a change of the database in turn; the same turn ends with the refresh. */
export function change(work: () => Promise<void>): Promise<void> {
  return inTurn(async () => {
    await work();
    await refreshInTurn();
  });
}
