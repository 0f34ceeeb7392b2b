// Choosing days in the week strip and the month grid, and turning the visible month.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, isSameContent, markContent, rowTitles, seedTasks, showTab, titleLines } from "./plan";

// Wednesday 18 March 2026; March's grid runs 23 February – 5 April.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

describe("days and months", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        await seedTasks(host, [
          { title: "三月的事", date: dayKey(2026, 3, 25) },
          { title: "四月的事", date: dayKey(2026, 4, 2) },
          { title: "四月底的事", date: dayKey(2026, 4, 28) },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  const selectedCells = () =>
    planner.page.$$eval("[data-month-day]", (cells) =>
      cells.filter((c) => c.classList.contains("sel")).map((c) => Number(c.getAttribute("data-month-day"))),
    );

  it("does nothing on a click on the active tab", async () => {
    const { page } = planner;
    await markContent(page);
    await page.click('.tab[data-tab="today"]');
    expect(await isSameContent(page)).toBe(true);
    expect(await page.getAttribute(".pager", "style")).toContain("translateX(0%)");
  });

  it("selects a week day without leaving the week", async () => {
    const { page } = planner;
    await showTab(page, "week");
    expect(await titleLines(page)).toEqual(["第12周", "3月16日—22日"]);
    await page.click(`[data-week-day="${dayKey(2026, 3, 22)}"]`);
    await expect
      .poll(() =>
        page.$eval(".day-inner.sel", (d) => d.closest("[data-week-day]")?.getAttribute("data-week-day")),
      )
      .toBe(String(dayKey(2026, 3, 22)));
    expect(await titleLines(page)).toEqual(["第12周", "3月16日—22日"]);
    expect(await page.getAttribute(`[data-week-day="${TODAY}"] .day-inner`, "class")).toBe("day-inner today");
  });

  it("turns the month with the arrows and keeps the selected day", async () => {
    const { page } = planner;
    await showTab(page, "month");
    await page.click(`[data-month-day="${dayKey(2026, 3, 20)}"]`);
    await expect.poll(selectedCells).toEqual([dayKey(2026, 3, 20)]);
    await page.click('[data-mdelta="1"]');
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2026年4月");
    expect(await titleLines(page)).toEqual(["4月", "2026"]);
    expect(await rowTitles(page, "month")).toEqual(["四月的事", "四月底的事"]);
    // 20 March lies outside April's grid (30 March – 10 May): no cell is selected.
    expect(await selectedCells()).toEqual([]);
    for (let i = 0; i < 4; i++) await page.click('[data-mdelta="-1"]');
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2025年12月");
    expect(await titleLines(page)).toEqual(["12月", "2025"]);
    for (let i = 0; i < 3; i++) await page.click('[data-mdelta="1"]');
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2026年3月");
    await expect.poll(selectedCells).toEqual([dayKey(2026, 3, 20)]);
  });

  it("turns to the month of a trailing cell chosen, and loads that month's tasks", async () => {
    const { page } = planner;
    await showTab(page, "month");
    expect(await rowTitles(page, "month")).toEqual(["三月的事"]);
    expect(await page.getAttribute(`[data-month-day="${dayKey(2026, 4, 2)}"] .mdot`, "class")).toBe("mdot");
    await page.click(`[data-month-day="${dayKey(2026, 4, 2)}"]`);
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2026年4月");
    await expect.poll(() => rowTitles(page, "month")).toEqual(["四月的事", "四月底的事"]);
    expect(await page.getAttribute(`[data-month-day="${dayKey(2026, 4, 2)}"]`, "class")).toBe("cell sel");
    expect(await page.getAttribute(`[data-month-day="${dayKey(2026, 4, 2)}"] .mdot`, "class")).toBe(
      "mdot on",
    );
  });
});
