// Run by the Makefile under New York, Shanghai and Berlin: the clock-change cases below are
// ordinary days in Shanghai and real 23- or 25-hour days in the other two.
import { describe, expect, it } from "vitest";
import {
  addDays,
  addMonths,
  carryOverDays,
  carryOverLabel,
  dateOfDayKey,
  dayKeyOf,
  endOfWeek,
  firstOfMonth,
  isoWeekNumber,
  mondayIndex,
  monthGridDays,
  monthGridStart,
  startOfWeek,
  weekdayLabels,
  weekdayShortLabels,
} from "../src/calendar";

type Ymd = [number, number, number];

/** A local date-time; month 1–12; years 0–99 are taken literally. */
function local(year: number, month: number, day: number, hours = 0, minutes = 0): Date {
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(hours, minutes, 0, 0);
  return date;
}

function ymd(date: Date): Ymd {
  return [date.getFullYear(), date.getMonth() + 1, date.getDate()];
}

describe("dayKeyOf and dateOfDayKey", () => {
  it.each<[string, Ymd, number]>([
    ["1", [1970, 1, 1], 0],
    ["2", [1969, 12, 31], -1],
    ["3", [2000, 1, 1], 10957],
    ["4", [2026, 12, 14], 20801],
    ["5", [2026, 1, 1], 20454],
    ["6", [1, 1, 1], -719162],
    ["7", [99, 12, 31], -683004],
    ["8", [1900, 3, 1], -25508],
  ])("case %s: %j has key %i at any time of day and back", (_, [y, m, d], key) => {
    for (const [h, min] of [
      [0, 0],
      [0, 1],
      [12, 0],
      [23, 59],
    ]) {
      expect(dayKeyOf(local(y, m, d, h, min))).toBe(key);
    }
    const back = dateOfDayKey(key);
    expect(ymd(back)).toEqual([y, m, d]);
    expect(back.getDay()).toBe(local(y, m, d, 12).getDay());
    expect([back.getHours(), back.getMinutes(), back.getSeconds(), back.getMilliseconds()]).toEqual([
      0, 0, 0, 0,
    ]);
  });

  it("gives consecutive keys to consecutive days and round-trips every day of 2019 to 2031", () => {
    const first = dayKeyOf(local(2019, 1, 1, 12));
    const last = dayKeyOf(local(2031, 12, 31, 12));
    expect(last - first).toBe(4747);
    let previous: Date | undefined;
    for (let key = first; key <= last; key++) {
      const date = dateOfDayKey(key);
      expect(dayKeyOf(date)).toBe(key);
      expect(date.getHours()).toBe(0);
      if (previous) expect(date.getDay()).toBe((previous.getDay() + 1) % 7);
      previous = date;
    }
  });

  it.each<[string, Ymd]>([
    ["1 New Year", [2025, 12, 31]],
    ["2 leap day", [2024, 2, 28]],
    ["3 spring forward New York", [2026, 3, 7]],
    ["4 spring forward Berlin", [2026, 3, 28]],
    ["5 fall back Berlin", [2026, 10, 24]],
    ["6 fall back New York", [2026, 10, 31]],
  ])("case %s: 23:59 and the next 00:00 differ by exactly one", (_, [y, m, d]) => {
    const evening = local(y, m, d, 23, 59);
    const nextMorning = new Date(evening.getTime() + 60_000);
    expect(nextMorning.getHours()).toBe(0);
    expect(dayKeyOf(nextMorning) - dayKeyOf(evening)).toBe(1);
  });

  it.each<[string, Ymd]>([
    ["1 New York spring forward", [2026, 3, 8]],
    ["2 Berlin spring forward", [2026, 3, 29]],
    ["3 Berlin fall back", [2026, 10, 25]],
    ["4 New York fall back", [2026, 11, 1]],
  ])("case %s: every time of a clock-change day has the same key", (_, [y, m, d]) => {
    const midnight = local(y, m, d);
    const key = dayKeyOf(midnight);
    // Walk the day in real time, 15 minutes at a time, whatever its length here.
    for (let t = midnight.getTime(); ymd(new Date(t)).join() === [y, m, d].join(); t += 15 * 60_000) {
      expect(dayKeyOf(new Date(t))).toBe(key);
    }
    expect(dayKeyOf(local(y, m, d, 23, 59))).toBe(key);
    expect(ymd(dateOfDayKey(key))).toEqual([y, m, d]);
  });
});

describe("weeks", () => {
  it.each<[string, Date, number, Ymd, Ymd]>([
    ["1 Sunday", local(2026, 3, 8, 12), 6, [2026, 3, 2], [2026, 3, 8]],
    ["2 Monday", local(2026, 3, 9), 0, [2026, 3, 9], [2026, 3, 15]],
    ["3 Thursday across New Year", local(2026, 1, 1, 8), 3, [2025, 12, 29], [2026, 1, 4]],
    [
      "4 Sunday late, after New York falls back",
      local(2026, 11, 1, 23, 30),
      6,
      [2026, 10, 26],
      [2026, 11, 1],
    ],
    [
      "5 Sunday late, after Berlin falls back",
      local(2026, 10, 25, 23, 30),
      6,
      [2026, 10, 19],
      [2026, 10, 25],
    ],
    [
      "6 Saturday late, before New York springs forward",
      local(2026, 3, 7, 23, 30),
      5,
      [2026, 3, 2],
      [2026, 3, 8],
    ],
    ["7 Monday before Berlin springs forward", local(2026, 3, 23, 0, 30), 0, [2026, 3, 23], [2026, 3, 29]],
  ])("case %s", (_, date, index, monday, sunday) => {
    expect(mondayIndex(date)).toBe(index);
    expect(ymd(startOfWeek(date))).toEqual(monday);
    expect(ymd(endOfWeek(date))).toEqual(sunday);
    expect(mondayIndex(startOfWeek(date))).toBe(0);
    expect(mondayIndex(endOfWeek(date))).toBe(6);
    expect(ymd(date)).toEqual(ymd(new Date(date.getTime()))); // the input is not changed
  });

  it("labels weekdays Monday first", () => {
    const sunday = local(2026, 3, 8);
    expect(weekdayLabels[mondayIndex(sunday)]).toBe("周日");
    expect(weekdayShortLabels[mondayIndex(sunday)]).toBe("日");
    const monday = local(2026, 3, 9);
    expect(weekdayLabels[mondayIndex(monday)]).toBe("周一");
    expect(weekdayShortLabels[mondayIndex(monday)]).toBe("一");
    expect(weekdayLabels.map((label, i) => label === `周${weekdayShortLabels[i]}`)).toEqual(
      Array(7).fill(true),
    );
  });

  it.each<[string, Date, number]>([
    ["1 2026-01-01, a Thursday", local(2026, 1, 1), 1],
    ["2 2027-01-01, a Friday", local(2027, 1, 1, 23, 59), 53],
    ["3 2024-12-30, a Monday", local(2024, 12, 30), 1],
    ["4 2026-12-14", local(2026, 12, 14, 12), 51],
    ["5 2021-01-03, a Sunday", local(2021, 1, 3, 23, 59), 53],
    ["6 2021-01-04, a Monday", local(2021, 1, 4), 1],
    ["7 2020-12-31", local(2020, 12, 31), 53],
    ["8 2018-12-31", local(2018, 12, 31), 1],
    ["9 2026-03-08, New York springs forward", local(2026, 3, 8, 3, 30), 10],
    ["10 2026-12-31", local(2026, 12, 31), 53],
    ["11 2027-01-04", local(2027, 1, 4), 1],
  ])("case %s: ISO week %#", (_, date, week) => {
    expect(isoWeekNumber(date)).toBe(week);
  });
});

describe("months", () => {
  it.each<[string, Ymd, Ymd, Ymd]>([
    ["1 February 2021, first a Monday", [2021, 2, 1], [2021, 2, 1], [2021, 3, 14]],
    ["2 March 2026, first a Sunday; both springs forward", [2026, 3, 1], [2026, 2, 23], [2026, 4, 5]],
    ["3 October 2026, both fall backs", [2026, 10, 1], [2026, 9, 28], [2026, 11, 8]],
    ["4 January 2027", [2027, 1, 1], [2026, 12, 28], [2027, 2, 7]],
  ])("case %s: the grid has 42 consecutive local midnights", (_, [y, m], first, last) => {
    const month = firstOfMonth(local(y, m, 17, 15, 45));
    expect(ymd(month)).toEqual([y, m, 1]);
    expect(month.getHours()).toBe(0);
    expect(ymd(monthGridStart(month))).toEqual(first);
    const days = monthGridDays(month);
    expect(days).toHaveLength(42);
    expect(ymd(days[0])).toEqual(first);
    expect(ymd(days[41])).toEqual(last);
    days.forEach((day, i) => {
      expect(dayKeyOf(day)).toBe(dayKeyOf(days[0]) + i);
      expect(mondayIndex(day)).toBe(i % 7);
      expect(day.getHours()).toBe(0);
    });
  });

  it.each<[string, Date, number, Ymd]>([
    ["1 end of January forward", local(2026, 1, 31), 1, [2026, 2, 28]],
    ["2 leap year", local(2024, 1, 31), 1, [2024, 2, 29]],
    ["3 across the year end", local(2026, 12, 1), 1, [2027, 1, 1]],
    ["4 back across the year end", local(2026, 1, 15), -1, [2025, 12, 15]],
    ["5 two years back", local(2026, 3, 1), -24, [2024, 3, 1]],
    ["6 two years on", local(2026, 3, 1), 24, [2028, 3, 1]],
    ["7 over a spring forward", local(2026, 3, 1), 1, [2026, 4, 1]],
  ])("case %s: addMonths", (_, date, months, expected) => {
    const moved = addMonths(date, months);
    expect(ymd(moved)).toEqual(expected);
    expect(moved.getHours()).toBe(0);
  });

  it.each<[string, Date, number, Ymd]>([
    ["1 over the New York spring forward", local(2026, 3, 7), 2, [2026, 3, 9]],
    ["2 over the Berlin fall back", local(2026, 10, 24), 2, [2026, 10, 26]],
    ["3 a week over the New York fall back", local(2026, 10, 26), 7, [2026, 11, 2]],
    ["4 back over a leap day", local(2024, 3, 1), -1, [2024, 2, 29]],
    ["5 a year of days", local(2026, 1, 1), 365, [2027, 1, 1]],
  ])("case %s: addDays", (_, date, days, expected) => {
    const moved = addDays(date, days);
    expect(ymd(moved)).toEqual(expected);
    expect(moved.getHours()).toBe(0);
  });
});

describe("carry-over", () => {
  it.each<[string, number | null, number | null, number]>([
    ["1 rolled three days", 20804, 20801, 3],
    ["2 rolled from yesterday", 20802, 20801, 1],
    ["3 on its planned day", 20801, 20801, 0],
    ["4 earlier than planned", 20800, 20801, 0],
    ["5 undecided", null, null, 0],
    ["6 no planned day recorded", 20801, null, 0],
  ])("case %s: carryOverDays", (_, date, originalDate, days) => {
    expect(carryOverDays({ date, originalDate })).toBe(days);
  });

  it.each<[number, string]>([
    [1, "昨天"],
    [2, "前天"],
    [3, "3天前"],
    [12, "12天前"],
    [100, "100天前"],
  ])("carryOverLabel(%i) is %s", (days, label) => {
    expect(carryOverLabel(days)).toBe(label);
  });
});
