import { dayKeyOf, firstOfMonth } from "../calendar";
import { rollOverOverdueTasks } from "../store";
import { refresh } from "./render";
import { lastSeenDay, setLastSeenDay, state } from "./state";

export const DAY_CHECK_INTERVAL_MS = 60_000;

async function checkDay(): Promise<void> {
  const day = dayKeyOf(new Date());
  if (day === lastSeenDay) return;
  // Moved on before the work: a failed roll-over is not retried until the next day change.
  setLastSeenDay(day);
  await rollOverOverdueTasks(day);
  state.weekSelectedDate = day;
  state.monthSelectedDate = day;
  state.visibleMonth = firstOfMonth(new Date());
  await refresh();
}

/** Once a minute; a day change rolls tasks forward and brings the selections back to today. */
export function startDayWatcher(): void {
  setInterval(() => {
    void checkDay();
  }, DAY_CHECK_INTERVAL_MS);
}
