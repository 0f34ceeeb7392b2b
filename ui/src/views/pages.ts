import type { DayKey } from "../calendar";
import type { TabName, UiState } from "../state";
import { monthGridMarkup, weekStripMarkup } from "./calendarViews";
import { EMPTY_HINTS, flatListMarkup, groupedListMarkup } from "./lists";

/** The content of one tab's page section. */
export function pageMarkup(state: UiState, today: DayKey, tab: TabName): string {
  const active = state.tab === tab;
  const hint = EMPTY_HINTS[tab];
  switch (tab) {
    case "today":
      return flatListMarkup(state, state.tasksToday, { hint, active, inbox: false });
    case "week":
      return (
        weekStripMarkup(state, today) +
        groupedListMarkup(state, today, state.weekTasks, state.weekSelectedDate, {
          hint,
          active,
          slim: false,
        })
      );
    case "month":
      return (
        monthGridMarkup(state, today) +
        groupedListMarkup(state, today, state.monthTasks, state.monthSelectedDate, {
          hint,
          active,
          slim: true,
        })
      );
    case "inbox":
      return flatListMarkup(state, state.inbox, { hint, active, inbox: true });
  }
}
