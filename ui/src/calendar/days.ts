// Day keys and calendar arithmetic in the local time zone. Dates move by calendar days and
// months, never by multiples of 24 hours, so a day on which the clocks change is one day too.

/** Days from 1970-01-01 to a calendar date, whatever the time zone. */
export type DayKey = number;

const MS_PER_DAY = 86_400_000;

/** Midnight (or the first moment after it) of a local calendar date. */
function localDate(year: number, month: number, day: number): Date {
  // The Date constructor reads years 0–99 as 1900–1999; setFullYear takes them as they are.
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month, day);
  date.setHours(0, 0, 0, 0);
  return date;
}

function utcDayKey(year: number, month: number, day: number): DayKey {
  const date = new Date(0);
  date.setUTCFullYear(year, month, day);
  return date.getTime() / MS_PER_DAY;
}

export function dayKeyOf(date: Date): DayKey {
  return utcDayKey(date.getFullYear(), date.getMonth(), date.getDate());
}

export function dateOfDayKey(key: DayKey): Date {
  const utc = new Date(key * MS_PER_DAY);
  return localDate(utc.getUTCFullYear(), utc.getUTCMonth(), utc.getUTCDate());
}

/** The same time of day `days` calendar days later (earlier when negative). */
export function addDays(date: Date, days: number): Date {
  const moved = new Date(date.getTime());
  moved.setDate(moved.getDate() + days);
  return moved;
}

/** The same day of the month `months` months later, clamped to the length of the target month. */
export function addMonths(date: Date, months: number): Date {
  const moved = new Date(date.getTime());
  const day = moved.getDate();
  moved.setDate(1);
  moved.setMonth(moved.getMonth() + months);
  const length = new Date(moved.getTime());
  length.setMonth(length.getMonth() + 1, 0);
  moved.setDate(Math.min(day, length.getDate()));
  return moved;
}

export function firstOfMonth(date: Date): Date {
  return localDate(date.getFullYear(), date.getMonth(), 1);
}

/** Monday 0 … Sunday 6. */
export function mondayIndex(date: Date): number {
  return (date.getDay() + 6) % 7;
}

export function startOfWeek(date: Date): Date {
  return addDays(date, -mondayIndex(date));
}

export function endOfWeek(date: Date): Date {
  return addDays(startOfWeek(date), 6);
}

/** The Monday on or before the given day (in use, the first of a month). */
export function monthGridStart(date: Date): Date {
  return startOfWeek(date);
}

/** Six full weeks, Monday first, starting at `monthGridStart` of the given first of a month. */
export function monthGridDays(first: Date): Date[] {
  const start = monthGridStart(first);
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

/** The ISO 8601 week number (1 to 53): the week-of-year of the Thursday of the same week. */
export function isoWeekNumber(date: Date): number {
  const key = dayKeyOf(date);
  // 1970-01-01 was a Thursday; weekday numbered Monday 1 … Sunday 7.
  const weekday = ((((key + 3) % 7) + 7) % 7) + 1;
  const thursday = key + 4 - weekday;
  const thursdayYear = new Date(thursday * MS_PER_DAY).getUTCFullYear();
  const januaryFirst = utcDayKey(thursdayYear, 0, 1);
  return Math.ceil((thursday - januaryFirst + 1) / 7);
}

/** Days a task has been carried forward from the day it was planned for. */
export function carryOverDays(task: { date: DayKey | null; originalDate: DayKey | null }): number {
  if (task.date === null || task.originalDate === null) return 0;
  return task.date > task.originalDate ? task.date - task.originalDate : 0;
}

export function carryOverLabel(days: number): string {
  if (days === 1) return "昨天";
  if (days === 2) return "前天";
  return `${days}天前`;
}

/** Indexed by `mondayIndex`. */
export const weekdayShortLabels: readonly string[] = ["一", "二", "三", "四", "五", "六", "日"];
export const weekdayLabels: readonly string[] = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"];
