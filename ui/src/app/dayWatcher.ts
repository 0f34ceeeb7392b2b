import { dayKeyOf, firstOfMonth } from "../calendar";
import { state } from "../state";
import { rollOverOverdueTasks } from "../store";
import { action } from "./actions";
import { refresh } from "./data";

export const DAY_CHECK_INTERVAL_MS = 60_000;

/** The day the watcher saw last; nothing else reads or writes it. */
let lastSeenDay: number = dayKeyOf(new Date());

const checkDay = action("checkDay", async () => {
  const day = dayKeyOf(new Date());
  if (day === lastSeenDay) return;
  // Moved on before the work: a failed roll-over is not retried until the next day change.
  lastSeenDay = day;
  await rollOverOverdueTasks(day);
  state.weekSelectedDate = day;
  state.monthSelectedDate = day;
  state.visibleMonth = firstOfMonth(new Date());
  await refresh();
});

/** Once a minute; a day change rolls tasks forward and brings the selections back to today. */
export function startDayWatcher(): void {
  setInterval(() => {
    void checkDay();
  }, DAY_CHECK_INTERVAL_MS);
}
