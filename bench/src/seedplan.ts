// What the seeded databases hold, apart from writing them: pure, so that a unit test can check
// the plan on every day of a year.
import { addDays, addMonths, dayKeyOf, firstOfMonth } from "../../ui/src/calendar";

/** The numbers of tasks the benchmarks are run with. */
export const SIZES = [100, 1000, 10_000];

export interface SeedRow {
  title: string;
  day: number;
  done: boolean;
  /** Position within its day, from 1. */
  orderIndex: number;
  createdAt: number;
}

const TITLES = [
  "回复邮件",
  "整理本周的会议纪要并发给团队",
  "买牛奶",
  "给妈妈打电话",
  "复习第三章笔记",
  "预约牙医",
  "准备周五的演示文稿初稿",
  "跑步 5 公里",
  "交电费",
  "读完《三体》第二部",
];

/**
 * `count` tasks spread evenly over the days of the month of `now`, so that today, this week and
 * the month all hold their share. Tasks of past days are done (the start-up would otherwise roll
 * them all onto today). Of the others, every third of a day's tasks is done, counted by its
 * place in the day and starting with the second. The benchmark ticks today's first row back and
 * forth and needs, in either of its states, a later row in the other one: every day holds at
 * least three tasks, so the second and third rows are one done and one open whatever the month's
 * length. Counting by the task's overall number instead left every task of a day alike in months
 * of 30 days; starting with the first left only open rows after it once it had been ticked.
 */
export function seedPlan(count: number, now: Date): SeedRow[] {
  const today = dayKeyOf(now);
  const first = firstOfMonth(now);
  const firstDay = dayKeyOf(first);
  const days = dayKeyOf(addDays(addMonths(first, 1), -1)) - firstDay + 1;
  const rows: SeedRow[] = [];
  for (let i = 0; i < count; i++) {
    const day = firstDay + (i % days);
    const place = Math.floor(i / days);
    rows.push({
      title: `${TITLES[i % TITLES.length]} #${i + 1}`,
      day,
      done: day < today || place % 3 === 1,
      orderIndex: place + 1,
      createdAt: now.getTime() - (count - i) * 1000,
    });
  }
  return rows;
}
