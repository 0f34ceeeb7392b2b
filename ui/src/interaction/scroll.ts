import { rootElement } from "../app/render";
import { state } from "../app/state";

export function scrollToSelectedDay(): void {
  if (!state.pendingScrollToSelected) return;
  state.pendingScrollToSelected = false;
  if (state.tab !== "week" && state.tab !== "month") return;
  const day = state.tab === "week" ? state.weekSelectedDate : state.monthSelectedDate;
  const page = rootElement().querySelector(`section.page[data-page="${state.tab}"]`);
  const section = page?.querySelector(`[data-day-section="${day}"]`);
  if (!section) return;
  requestAnimationFrame(() => {
    section.scrollIntoView({ behavior: "smooth", block: "start" });
  });
}
