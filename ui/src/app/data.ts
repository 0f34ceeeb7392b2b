// The third update: refresh reloads the data of the shown page into the state, then renders. The
// other pages' data is read when a tab switch brings them into view (`loadViewData` with their
// tabs), so a change at thousands of tasks reads what is on screen and not the month and week
// behind it. A page that was not read holds nothing rather than old rows.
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

/**
 * Reads the data of the given pages (the shown one by default) in one round trip, all of the
 * database at one moment. The other pages are emptied, except the page shown by the time the
 * answer comes, whose rows a tab switch has just read.
 */
export async function loadViewData(tabs: readonly TabName[] = [state.tab]): Promise<void> {
  const today = dayKeyOf(new Date());
  const wanted = TAB_ORDER.filter((tab) => tabs.includes(tab));
  const readings = wanted.flatMap((tab) => readingsOf(tab, today));
  const answers = await runQueries(readings.map(([query]) => query));
  const next: Partial<PageData> = {};
  for (const tab of TAB_ORDER)
    if (!wanted.includes(tab) && tab !== state.tab) Object.assign(next, unread(tab));
  for (const [i, [, part]] of readings.entries()) Object.assign(next, part(answers[i]));
  Object.assign(state, next);
}

/** The tabs from one to the other, both included, in their order: the pages a slide passes. */
export function tabsBetween(from: TabName, to: TabName): TabName[] {
  const a = TAB_ORDER.indexOf(from);
  const b = TAB_ORDER.indexOf(to);
  return TAB_ORDER.slice(Math.min(a, b), Math.max(a, b) + 1);
}

export async function refresh(): Promise<void> {
  // A tab switch may bring another page into view while the reads are on their way: read again
  // for it, so that the render shows what the database holds on the page that is shown.
  for (;;) {
    const tab = state.tab;
    await loadViewData([tab]);
    if (tab === state.tab) break;
  }
  render();
}
