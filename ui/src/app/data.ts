// The third update: refresh reloads the data of all four views into the state, then renders.
import {
  addDays,
  addMonths,
  dateOfDayKey,
  dayKeyOf,
  endOfWeek,
  monthGridStart,
  startOfWeek,
} from "../calendar";
import { render } from "../render";
import { state } from "../state";
import { inboxTasks, runQueries, tasksForDay, tasksInRange, tasksPerDay } from "../store";

function densityMap(rows: readonly { date: number; count: number }[]): Map<number, number> {
  const map = new Map<number, number>();
  for (const row of rows) map.set(row.date, row.count);
  return map;
}

export async function loadViewData(): Promise<void> {
  const today = dayKeyOf(new Date());
  const selected = dateOfDayKey(state.weekSelectedDate);
  const weekFirst = dayKeyOf(startOfWeek(selected));
  const weekLast = dayKeyOf(endOfWeek(selected));
  const month = state.visibleMonth;
  const monthFirst = dayKeyOf(month);
  const monthLast = dayKeyOf(addDays(addMonths(month, 1), -1));
  const gridFirst = dayKeyOf(monthGridStart(month));
  const gridLast = gridFirst + 41;

  // All six in one round trip: one message each way instead of six, and one moment of the file.
  const [tasksToday, weekTasks, monthTasks, inbox, weekCounts, monthCounts] = await runQueries([
    tasksForDay(today),
    tasksInRange(weekFirst, weekLast),
    tasksInRange(monthFirst, monthLast),
    inboxTasks(),
    tasksPerDay(weekFirst, weekLast),
    tasksPerDay(gridFirst, gridLast),
  ]);
  Object.assign(state, {
    tasksToday,
    weekTasks,
    monthTasks,
    inbox,
    weekDensity: densityMap(weekCounts),
    monthDensity: densityMap(monthCounts),
  });
}

export async function refresh(): Promise<void> {
  await loadViewData();
  render();
}
