// The task lists: flat (today, undecided box) and grouped by day (week, month).

import {
  carryOverDays,
  carryOverLabel,
  type DayKey,
  dateOfDayKey,
  mondayIndex,
  weekdayLabels,
} from "../calendar";
import type { TabName, UiState } from "../state";
import type { Task } from "../store";
import { escapeHtml } from "./escape";
import { calendarIcon, smallCheckIcon } from "./icons";

interface FlatListOptions {
  hint: string;
  /** The page is the active tab's page (only there can the input row show). */
  active: boolean;
  /** Rows in the undecided-box style: calendar marker, picker on click. */
  inbox: boolean;
}

interface GroupedListOptions {
  hint: string;
  active: boolean;
  slim: boolean;
}

export function taskRowMarkup(state: UiState, task: Task, inboxStyle: boolean): string {
  const parts: string[] = [];
  parts.push(`<div class="${inboxStyle ? "task-row inbox" : "task-row"}" data-id="${task.id}">`);
  if (inboxStyle) {
    parts.push(`<span class="cal-icon-btn" aria-hidden="true">${calendarIcon}</span>`);
  } else if (task.completed) {
    parts.push(`<span class="circle done">${smallCheckIcon}</span>`);
  } else {
    parts.push(`<span class="circle"></span>`);
  }
  const title = escapeHtml(task.title);
  if (state.editingTaskId === task.id) {
    parts.push(`<input type="text" class="edit-input" value="${title}">`);
  } else {
    parts.push(`<span class="title">${title}</span>`);
  }
  const carried = carryOverDays(task);
  if (carried > 0) parts.push(`<span class="carryover-tag">${carryOverLabel(carried)}</span>`);
  parts.push("</div>");
  return parts.join("");
}

export function inputRowMarkup(state: UiState): string {
  return (
    `<div class="task-row input-row"><span class="circle dashed"></span>` +
    `<input id="task-input" type="text" placeholder="输入新任务…" value="${escapeHtml(state.inputText)}"></div>`
  );
}

export function flatListMarkup(state: UiState, tasks: readonly Task[], options: FlatListOptions): string {
  const inputOpen = options.active && state.inputActive;
  const parts: string[] = ['<div class="list">'];
  for (const task of tasks) parts.push(taskRowMarkup(state, task, options.inbox));
  if (inputOpen) parts.push(inputRowMarkup(state));
  else if (tasks.length === 0) parts.push(`<div class="empty">${options.hint}</div>`);
  parts.push("</div>");
  return parts.join("");
}

function dayHeader(day: number, today: number): string {
  const date = dateOfDayKey(day);
  const suffix = day === today ? " · 今天" : ` ${weekdayLabels[mondayIndex(date)]}`;
  return `${date.getMonth() + 1}月${date.getDate()}日${suffix}`;
}

export function groupedListMarkup(
  state: UiState,
  today: DayKey,
  tasks: readonly Task[],
  selectedDay: number,
  options: GroupedListOptions,
): string {
  const inputOpen = options.active && state.inputActive;
  const groups = new Map<number, Task[]>();
  for (const task of tasks) {
    if (task.date === null || task.date === undefined) continue;
    const group = groups.get(task.date);
    if (group) group.push(task);
    else groups.set(task.date, [task]);
  }
  if (inputOpen && !groups.has(selectedDay)) groups.set(selectedDay, []);
  const slim = options.slim ? " slim" : "";
  if (groups.size === 0) return `<div class="list${slim}"><div class="empty">${options.hint}</div></div>`;

  const days = [...groups.keys()].sort((a, b) => a - b);
  const parts: string[] = [`<div class="grouped-list${slim}">`];
  for (const day of days) {
    parts.push(
      `<section class="${day === today ? "day-section today" : "day-section"}" data-day-section="${day}">`,
      `<div class="day-header">${dayHeader(day, today)}</div>`,
    );
    for (const task of groups.get(day) ?? []) parts.push(taskRowMarkup(state, task, false));
    if (inputOpen && day === selectedDay) parts.push(inputRowMarkup(state));
    parts.push("</section>");
  }
  parts.push("</div>");
  return parts.join("");
}

export const EMPTY_HINTS: Record<TabName, string> = {
  today: "今天还没有任务",
  week: "本周还没有任务",
  month: "本月还没有任务",
  inbox: "没想好时间的事先放这里",
};
