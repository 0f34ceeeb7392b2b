import {
  type DayKey,
  dateOfDayKey,
  endOfWeek,
  isoWeekNumber,
  mondayIndex,
  startOfWeek,
  weekdayLabels,
} from "../calendar";
import type { TabName, UiState } from "../state";

export const TAB_LABELS: Record<TabName, string> = {
  today: "今日",
  week: "周",
  month: "月",
  inbox: "待定",
};

export function fourDigitYear(date: Date): string {
  return String(date.getFullYear()).padStart(4, "0");
}

function titleLines(state: UiState, today: DayKey): [string, string] {
  switch (state.tab) {
    case "today": {
      const now = dateOfDayKey(today);
      const open = state.tasksToday.filter((task) => !task.completed).length;
      return [
        `${now.getMonth() + 1}月${now.getDate()}日`,
        `${weekdayLabels[mondayIndex(now)]} · ${open}项待办`,
      ];
    }
    case "week": {
      const selected = dateOfDayKey(state.weekSelectedDate);
      const monday = startOfWeek(selected);
      const sunday = endOfWeek(selected);
      return [
        `第${isoWeekNumber(selected)}周`,
        `${monday.getMonth() + 1}月${monday.getDate()}日—${sunday.getDate()}日`,
      ];
    }
    case "month":
      return [`${state.visibleMonth.getMonth() + 1}月`, fourDigitYear(state.visibleMonth)];
    case "inbox":
      return ["待定计划", "还没想好什么时候做"];
  }
}

/** The two title lines of the active tab. */
export function titleMarkup(state: UiState, today: DayKey): string {
  const [first, second] = titleLines(state, today);
  return `<div class="t1">${first}</div><div class="t2">${second}</div>`;
}

export function tabMarkup(state: UiState, tab: TabName, label: string): string {
  const cls = tab === state.tab ? "tab sel" : "tab";
  return `<button class="${cls}" data-tab="${tab}"><span>${label}</span></button>`;
}
