// A change touches only what changed on screen: after a tick, an add or a change from outside,
// the rows that did not change are the very same elements as before, and an edit in progress
// keeps its focus, its typed text and its caret through a refresh it did not ask for.
import type { Page, Route } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, storedTasks, taskRow, titleLines, watchBridge } from "./plan";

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

/** Holds back the page's tick writes until released, as a slow disk would. */
async function holdTickWrites(page: Page) {
  const held: Route[] = [];
  const pattern = "**/bridge";
  await page.route(pattern, (route) => {
    if ((route.request().postData() ?? "").includes("UPDATE tasks SET completed")) held.push(route);
    else void route.continue();
  });
  return {
    count: () => held.length,
    async release() {
      for (const route of held.splice(0)) await route.continue();
    },
    async stop() {
      await this.release();
      await page.unroute(pattern);
    },
  };
}

async function completedOf(planner: Planner, title: string): Promise<number | undefined> {
  return (await storedTasks(planner.host)).find((task) => task.title === title)?.completed;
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

  it("shows a tick at the click, before its write is answered, as the refresh after the write does", async () => {
    const { page } = planner;
    const traffic = watchBridge(page);
    const writes = await holdTickWrites(page);
    try {
      const [, before] = await titleLines(page);
      await taskRow(page, "today", "六").locator(".circle").click();
      await expect.poll(writes.count).toBe(1);
      expect(await taskRow(page, "today", "六").locator(".circle").getAttribute("class")).toBe("circle done");
      expect((await titleLines(page))[1]).not.toBe(before);
      expect(await completedOf(planner, "六")).toBe(0);
      const shown = await page.$eval("#app", (root) => root.innerHTML);
      const callsBefore = traffic.calls.length;

      await writes.release();
      await expect.poll(() => completedOf(planner, "六")).toBe(1);
      await traffic.quiet();
      expect(traffic.calls.slice(callsBefore).some((call) => call.op === "sql.batch")).toBe(true);
      expect(await page.$eval("#app", (root) => root.innerHTML)).toBe(shown);
    } finally {
      await writes.stop();
    }
  });

  it("a second click while the first tick is being written keeps the row ticked", async () => {
    const { page } = planner;
    const traffic = watchBridge(page);
    const writes = await holdTickWrites(page);
    try {
      const circle = taskRow(page, "today", "七").locator(".circle");
      await circle.click();
      await expect.poll(writes.count).toBe(1);
      await circle.click();
      expect(await circle.getAttribute("class")).toBe("circle done");
      await writes.release();
      // The second write waits for the first one's answer before it is sent.
      await expect.poll(writes.count).toBe(1);
      expect(await circle.getAttribute("class")).toBe("circle done");
      await writes.release();
      await traffic.quiet();
      expect(await completedOf(planner, "七")).toBe(1);
      expect(await circle.getAttribute("class")).toBe("circle done");
    } finally {
      await writes.stop();
    }
  });
});
