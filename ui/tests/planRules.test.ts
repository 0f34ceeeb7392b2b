// The page's side of the rules the host implements too, on the same table of cases, compared with
// the host's results character for character: the shared facts, title trimming, and the export text. Run under
// several time zones (scripts/test), so the two clocks are compared in each.
import { beforeAll, describe, expect, it } from "vitest";
import { dayKeyOf } from "../src/calendar";
import { buildExportText } from "../src/export";
import { DATABASE_CONNECTION, type Task, trimTitle } from "../src/store";
import { DEFAULT_THEME, THEMES } from "../src/themes";
import { type CaseTask, cases, type HostAnswers, hostAnswers } from "./planRules";

let host: HostAnswers;

beforeAll(() => {
  host = hostAnswers();
});

function exportTask(task: CaseTask, today: number, index: number): Task {
  const date = task.dateFromToday === undefined ? (task.date ?? null) : today + task.dateFromToday;
  return {
    id: `task-${index}`,
    title: task.title,
    date,
    completed: task.completed ?? false,
    createdAt: index,
    orderIndex: index,
    originalDate: task.originalDateFromToday === undefined ? date : today + task.originalDateFromToday,
  };
}

describe("facts both sides state", () => {
  it("open the same database", () => {
    expect(DATABASE_CONNECTION).toBe(host.facts.databaseConnection);
  });

  it("list the same themes with the same labels, in the same order, and the same default", () => {
    expect(THEMES.map((theme) => ({ id: theme.name, label: theme.label }))).toEqual(host.facts.themes);
    expect(DEFAULT_THEME).toBe(host.facts.defaultTheme);
  });
});

describe("title trimming", () => {
  it("removes the same code points from a title's ends, over all of Unicode", () => {
    const page: number[] = [];
    for (let c = 0; c <= 0x10ffff; c += 1) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      if (trimTitle(String.fromCodePoint(c)) === "") page.push(c);
    }
    expect(page).toEqual(host.edgeSpace);
    expect(page.length).toBeGreaterThan(20);
  });

  it.each(cases.titles.map((title, i) => [i, JSON.stringify(title)] as const))(
    "trims case %i, %s, as the host does",
    (i) => {
      expect(trimTitle(cases.titles[i])).toBe(host.titles[i]);
    },
  );
});

describe("the export text", () => {
  it.each(cases.exports.map((plan, i) => [i, plan.name] as const))("of case %i, %s, is the host's", (i) => {
    const plan = cases.exports[i];
    const now = new Date(plan.now);
    const today = dayKeyOf(now);
    const tasks = plan.tasks.map((task, n) => exportTask(task, today, n));
    // The page lists the plan by day, then the undecided box, as listAllTasks reads it.
    const listed = [...tasks].sort(
      (a, b) => (a.date ?? Infinity) - (b.date ?? Infinity) || a.orderIndex - b.orderIndex,
    );
    const text = buildExportText(listed, today, now);
    expect(text).toBe(host.exports[i]);
  });
});
