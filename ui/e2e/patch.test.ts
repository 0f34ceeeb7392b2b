// A change touches only what changed on screen: after a tick, an add or a change from outside,
// the rows that did not change are the very same elements as before, and an edit in progress
// keeps its focus, its typed text and its caret through a refresh it did not ask for.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, taskRow, titleLines } from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);
const TITLES = ["一", "二", "三", "四", "五", "六", "七", "八"];

type Marked = HTMLElement & { __mark?: string };

/** Gives every task row of the today page a mark that only the element itself carries. */
async function markRows(page: Page): Promise<void> {
  await page.$$eval('section[data-page="today"] .task-row[data-id]', (rows) => {
    for (const row of rows) (row as Marked).__mark = row.querySelector(".title")?.textContent ?? "";
  });
}

/** The titles of the today rows that are still the marked elements, in order. */
function keptRows(page: Page): Promise<string[]> {
  return page.$$eval('section[data-page="today"] .task-row[data-id]', (rows) =>
    rows.map((row) => (row as Marked).__mark).filter((mark): mark is string => mark !== undefined),
  );
}

describe("a change patches the page", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: (host) =>
        seedTasks(
          host,
          TITLES.map((title, i) => ({ title, date: TODAY, orderIndex: i + 1 })),
        ).then(() => undefined),
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("a tick changes the ticked row and the title line and keeps every row element", async () => {
    const { page } = planner;
    await markRows(page);
    const [, before] = await titleLines(page);
    await taskRow(page, "today", "三").locator(".circle").click();
    await expect.poll(() => taskRow(page, "today", "三").locator(".circle.done").count()).toBe(1);
    expect(await keptRows(page)).toEqual(TITLES);
    expect((await titleLines(page))[1]).not.toBe(before);
    expect(await page.locator('section[data-page="today"] .circle.done').count()).toBe(1);
  });

  it("a task added from outside adds one row and keeps the others", async () => {
    const { page, host } = planner;
    await markRows(page);
    expect(await host.hostAction({ action: "add", title: "九", date: TODAY })).toEqual({ ok: true });
    await expect.poll(() => rowTitles(page, "today")).toEqual([...TITLES, "九"]);
    expect(await keptRows(page)).toEqual(TITLES);
  });

  it("an edit keeps its focus, its typed text and its caret through a refresh from outside", async () => {
    const { page, host } = planner;
    await taskRow(page, "today", "五").locator(".title").click({ button: "right" });
    await page.click('[data-ctx-action="edit"]');
    const edit = 'section[data-page="today"] .edit-input';
    await page.fill(edit, "五月的计划");
    // The caret after "五月", not at the end.
    await page.$eval(edit, (input) => (input as HTMLInputElement).setSelectionRange(2, 2));
    await markRows(page);

    expect(await host.hostAction({ action: "add", title: "十", date: TODAY })).toEqual({ ok: true });
    await expect
      .poll(() => page.locator('section[data-page="today"] .task-row .title', { hasText: "十" }).count())
      .toBe(1);

    const editing = await page.$eval(edit, (input) => {
      const field = input as HTMLInputElement;
      return {
        focused: document.activeElement === field,
        value: field.value,
        caret: [field.selectionStart, field.selectionEnd],
        kept: (field.closest(".task-row") as Marked | null)?.__mark,
      };
    });
    expect(editing).toEqual({ focused: true, value: "五月的计划", caret: [2, 2], kept: "" });
    // Typing goes on where the caret was.
    await page.keyboard.type("份");
    expect(await page.inputValue(edit)).toBe("五月份的计划");
    await page.press(edit, "Escape");
    await expect.poll(() => rowTitles(page, "today")).toContain("五");
  });
});
