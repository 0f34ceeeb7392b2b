// The week strip and the month grid that head the week and month pages.

import {
  addDays,
  type DayKey,
  dateOfDayKey,
  dayKeyOf,
  monthGridDays,
  startOfWeek,
  weekdayShortLabels,
} from "../calendar";
import type { UiState } from "../state";
import { fourDigitYear } from "./titles";

function hasTasks(density: ReadonlyMap<number, number>, day: number): boolean {
  return (density.get(day) ?? 0) > 0;
}

export function weekdayHeaderRow(): string {
  return `<div class="wd-row">${weekdayShortLabels.map((label) => `<div class="wd-h">${label}</div>`).join("")}</div>`;
}

export function weekStripMarkup(state: UiState, today: DayKey): string {
  const monday = startOfWeek(dateOfDayKey(state.weekSelectedDate));
  const parts: string[] = ['<div class="week-strip">'];
  for (let p = 0; p < 7; p++) {
    const date = addDays(monday, p);
    const key = dayKeyOf(date);
    let inner = "day-inner";
    if (key === state.weekSelectedDate) inner += " sel";
    if (key === today) inner += " today";
    const dot = hasTasks(state.weekDensity, key) ? "dot on" : "dot";
    parts.push(
      `<button class="day-wrap" data-week-day="${key}"><div class="wd-label">${weekdayShortLabels[p]}</div>`,
      `<div class="${inner}"><div class="dn">${date.getDate()}</div><div class="${dot}"></div></div></button>`,
    );
  }
  parts.push("</div>");
  return parts.join("");
}

export function monthTitle(month: Date): string {
  return `${fourDigitYear(month)}年${month.getMonth() + 1}月`;
}

export function monthGridMarkup(state: UiState, today: DayKey): string {
  const month = state.visibleMonth;
  const parts: string[] = [
    '<div class="month-nav"><button class="mnav" data-mdelta="-1">‹</button>',
    `<span>${monthTitle(month)}</span><button class="mnav" data-mdelta="1">›</button></div>`,
    weekdayHeaderRow(),
    '<div class="month-grid">',
  ];
  for (const date of monthGridDays(month)) {
    const key = dayKeyOf(date);
    const inMonth = date.getMonth() === month.getMonth();
    let cls = "cell";
    if (!inMonth) cls += " out";
    if (key === state.monthSelectedDate) cls += " sel";
    if (key === today) cls += " today";
    const dot = inMonth && hasTasks(state.monthDensity, key) ? "mdot on" : "mdot";
    parts.push(
      `<button class="${cls}" data-month-day="${key}"><div class="cell-inner">`,
      `<span>${date.getDate()}</span><i class="${dot}"></i></div></button>`,
    );
  }
  parts.push("</div>");
  return parts.join("");
}
