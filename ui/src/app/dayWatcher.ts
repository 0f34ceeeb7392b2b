import { dayKeyOf, firstOfMonth } from "../calendar";
import { state } from "../state";
import { rollOverOverdueTasks } from "../store";
import { action } from "./actions";
import { controller } from "./controller";
import { change } from "./data";

const DAY_CHECK_INTERVAL_MS = 60_000;

const checkDay = action("checkDay", async () => {
  const day = dayKeyOf(new Date());
  if (day === controller.lastSeenDay) return;
  // Moved on before the work: a failed roll-over is not retried until the next day change.
  controller.lastSeenDay = day;
  await change(async () => {
    await rollOverOverdueTasks(day);
    state.weekSelectedDate = day;
    state.monthSelectedDate = day;
    state.visibleMonth = firstOfMonth(new Date());
  });
});

/** Once a minute; a day change rolls tasks forward and brings the selections back to today. */
export function startDayWatcher(): void {
  setInterval(() => {
    void checkDay();
  }, DAY_CHECK_INTERVAL_MS);
}
