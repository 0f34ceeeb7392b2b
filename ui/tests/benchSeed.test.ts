// The benchmarks' seeded plan must allow ticking on whatever day they run: today's first row is
// ticked back and forth, and in either state a later row must show the other one, so the rows
// after the first hold a done and an open task on every day of a year and at every size.
import { describe, expect, it } from "vitest";
import { SIZES, seedPlan } from "../../bench/src/seedplan";
import { addDays, dayKeyOf } from "../src/calendar";

function daysOfYear(year: number): Date[] {
  const first = new Date(year, 0, 1, 10, 30);
  return Array.from({ length: 365 }, (_, i) => addDays(first, i));
}

/** The days of these on which today's rows after the first are not both done and open ones. */
function untickableDays(size: number, dates: Date[]): string[] {
  const failures: string[] = [];
  for (const now of dates) {
    const today = dayKeyOf(now);
    const rows = seedPlan(size, now)
      .filter((row) => row.day === today)
      .sort((a, b) => a.orderIndex - b.orderIndex);
    const later = rows.slice(1);
    if (!later.some((row) => row.done) || !later.some((row) => !row.done)) failures.push(now.toDateString());
  }
  return failures;
}

describe("the benchmarks' seeded plan", () => {
  // A day's first rows do not depend on the size once every day holds three tasks, so the year is
  // swept with the smaller sizes and the largest is checked on one day of each month.
  it.each(SIZES.filter((size) => size <= 1000).map((size) => [size]))(
    "with %i tasks gives today a done and an open row after the first on every day of 2026",
    (size) => {
      expect(untickableDays(size, daysOfYear(2026))).toEqual([]);
    },
  );

  it("with the largest size does so in months of 28, 30 and 31 days", () => {
    const largest = Math.max(...SIZES);
    const sixteenths = Array.from({ length: 12 }, (_, month) => new Date(2026, month, 16, 10, 30));
    expect(untickableDays(largest, sixteenths)).toEqual([]);
  });

  it("keeps past days done and about a third of the rest, within the month", () => {
    for (const now of [new Date(2026, 10, 16, 9), new Date(2026, 1, 28, 23), new Date(2026, 11, 1, 0, 5)]) {
      const today = dayKeyOf(now);
      const plan = seedPlan(1000, now);
      expect(plan).toHaveLength(1000);
      const month = (day: number) => addDays(new Date(1970, 0, 1), day).getMonth();
      expect(plan.every((row) => month(row.day) === now.getMonth())).toBe(true);
      expect(plan.filter((row) => row.day < today).every((row) => row.done)).toBe(true);
      const rest = plan.filter((row) => row.day >= today);
      const done = rest.filter((row) => row.done).length / rest.length;
      expect(done).toBeGreaterThan(0.3);
      expect(done).toBeLessThan(0.4);
    }
  });
});
