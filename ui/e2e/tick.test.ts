// Ticking and unticking tasks from every dated page, and what a click on a row does not do.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, seedTasks, showTab, storedTask, type Tab, taskRow, titleLines, watchBridge } from "./plan";

const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

describe("ticking", () => {
  let planner: Planner;
  let ids: string[] = [];

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        ids = await seedTasks(host, [
          { title: "写周报", date: TODAY },
          { title: "买牛奶", date: TODAY },
          { title: "周五开会", date: dayKey(2026, 3, 20) },
          { title: "月底交房租", date: dayKey(2026, 3, 30) },
          { title: "以后再说", date: null },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  const completed = async (i: number) => (await storedTask(planner.host, ids[i]))?.completed;

  it.each<[Tab, number, string]>([
    ["today", 0, "写周报"],
    ["week", 2, "周五开会"],
    ["month", 3, "月底交房租"],
  ])("ticks and unticks a row on the %s page", async (tab, i, title) => {
    const { page } = planner;
    await showTab(page, tab);
    const circle = () => taskRow(page, tab, title).locator(".circle").getAttribute("class");
    const traffic = watchBridge(page);
    await taskRow(page, tab, title).click();
    await expect.poll(() => completed(i)).toBe(1);
    await expect.poll(circle).toBe("circle done");
    // The circle shows before the write; the second click must come after the reload.
    await traffic.quiet();
    await taskRow(page, tab, title).locator(".circle").click();
    await expect.poll(() => completed(i)).toBe(0);
    await expect.poll(circle).toBe("circle");
  });

  it("shows a tick made on one page on the others when they are shown", async () => {
    const { page } = planner;
    // Both pages are built once; the tick on today must not leave the week page as it was.
    await showTab(page, "week");
    await showTab(page, "today");
    await taskRow(page, "today", "写周报").click();
    await expect.poll(() => completed(0)).toBe(1);
    for (const tab of ["week", "month"] as const) {
      await showTab(page, tab);
      expect(await taskRow(page, tab, "写周报").locator(".circle").getAttribute("class")).toBe("circle done");
    }
    await taskRow(page, "month", "写周报").click();
    await expect.poll(() => completed(0)).toBe(0);
    await showTab(page, "today");
    expect(await taskRow(page, "today", "写周报").locator(".circle").getAttribute("class")).toBe("circle");
  });

  it("counts only unfinished tasks in the today title", async () => {
    const { page } = planner;
    await showTab(page, "today");
    expect(await titleLines(page)).toEqual(["3月18日", "周三 · 2项待办"]);
    const traffic = watchBridge(page);
    await taskRow(page, "today", "买牛奶").click();
    await expect.poll(() => titleLines(page)).toEqual(["3月18日", "周三 · 1项待办"]);
    await traffic.quiet();
    await taskRow(page, "today", "买牛奶").click();
    await expect.poll(() => titleLines(page)).toEqual(["3月18日", "周三 · 2项待办"]);
  });

  it("sets the same value again on a second click before the reload", async () => {
    const { page } = planner;
    await showTab(page, "today");
    const traffic = watchBridge(page);
    await page.evaluate(() => {
      const row = [...document.querySelectorAll<HTMLElement>('section[data-page="today"] .task-row')].find(
        (r) => r.querySelector(".title")?.textContent === "写周报",
      );
      row?.click();
      row?.click();
    });
    await traffic.quiet();
    const updates = traffic.calls.filter(
      (c) => c.op === "sql.execute" && String(c.args.query).startsWith("UPDATE tasks SET completed"),
    );
    expect(updates.map((c) => c.args.values)).toEqual([
      [1, ids[0]],
      [1, ids[0]],
    ]);
    expect(await completed(0)).toBe(1);
    expect(await taskRow(page, "today", "写周报").locator(".circle").getAttribute("class")).toBe(
      "circle done",
    );
  });

  it("takes both clicks back with one undo, and does them again with one redo", async () => {
    const { page } = planner;
    // The two clicks of the test before wrote the same change twice; it is one step.
    expect(await completed(0)).toBe(1);
    await page.keyboard.press("Control+z");
    await expect.poll(() => completed(0)).toBe(0);
    await expect
      .poll(() => taskRow(page, "today", "写周报").locator(".circle").getAttribute("class"))
      .toBe("circle");
    await page.keyboard.press("Control+y");
    await expect.poll(() => completed(0)).toBe(1);
    await expect
      .poll(() => taskRow(page, "today", "写周报").locator(".circle").getAttribute("class"))
      .toBe("circle done");
  });

  it("never ticks a row of the undecided box", async () => {
    const { page } = planner;
    await showTab(page, "inbox");
    await taskRow(page, "inbox", "以后再说").click();
    await page.waitForSelector(".date-picker");
    expect(await completed(4)).toBe(0);
    await page.mouse.click(5, 5);
    await expect.poll(() => page.locator(".date-picker").count()).toBe(0);
  });
});
