// Moving a task of the undecided box to a day through the picker: its grid, its ±24-month
// bounds, any of its 42 days, and its backdrop.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, showTab, storedTask, taskRow, watchBridge } from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

function pickerMonth(page: Page): Promise<string | null> {
  return page.textContent(".date-picker .month-nav span");
}

/** Clicks a picker arrow `times` times inside the page: each click renders before the next. */
async function step(page: Page, delta: 1 | -1, times: number): Promise<void> {
  await page.evaluate(
    ([d, n]) => {
      for (let i = 0; i < n; i++)
        (document.querySelector(`[data-picker-delta="${d}"]`) as HTMLElement).click();
    },
    [delta, times],
  );
}

describe("the move-to-day picker", () => {
  let planner: Planner;
  let ids: string[] = [];

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        ids = await seedTasks(host, [
          { title: "想法一", date: null },
          { title: "想法二", date: null },
          { title: "想法三", date: null },
          { title: "周五已有", date: dayKey(2026, 3, 20), orderIndex: 3 },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  beforeEach(async () => {
    await showTab(planner.page, "inbox");
  });

  it("opens on the current month with today marked and moves the task to the chosen day", async () => {
    const { page, host } = planner;
    await taskRow(page, "inbox", "想法一").click();
    expect(await pickerMonth(page)).toBe("2026年3月");
    expect(await page.textContent(".picker-title")).toBe("移动到…");
    expect(await page.getAttribute(`[data-picker-day="${TODAY}"]`, "class")).toBe("cell today");
    expect(await page.locator("[data-picker-day]").count()).toBe(42);

    await page.click(`[data-picker-day="${dayKey(2026, 3, 20)}"]`);
    await expect.poll(() => page.locator(".date-picker-overlay").count()).toBe(0);
    await expect.poll(() => rowTitles(page, "inbox")).toEqual(["想法二", "想法三"]);
    expect(await storedTask(host, ids[0])).toMatchObject({
      date: dayKey(2026, 3, 20),
      originalDate: dayKey(2026, 3, 20),
      orderIndex: 4,
    });
    await showTab(page, "week");
    expect(await rowTitles(page, "week")).toEqual(["周五已有", "想法一"]);
  });

  it("reaches 24 months either way of the current month, and no further", async () => {
    const { page } = planner;
    await taskRow(page, "inbox", "想法二").click();
    await step(page, 1, 24);
    expect(await pickerMonth(page)).toBe("2028年3月");
    const traffic = watchBridge(page);
    await page.click('[data-picker-delta="1"]');
    expect(await pickerMonth(page)).toBe("2028年3月");
    await step(page, -1, 48);
    expect(await pickerMonth(page)).toBe("2024年3月");
    await page.click('[data-picker-delta="-1"]');
    expect(await pickerMonth(page)).toBe("2024年3月");
    await traffic.quiet();
    expect(traffic.calls).toEqual([]);

    // A leading day of the grid, in the past, can be chosen too: 26 February 2024.
    const first = await page.getAttribute("[data-picker-day] >> nth=0", "class");
    expect(first).toBe("cell out");
    await page.click(`[data-picker-day="${dayKey(2024, 2, 26)}"]`);
    await expect.poll(async () => (await storedTask(planner.host, ids[1]))?.date).toBe(dayKey(2024, 2, 26));
    expect((await storedTask(planner.host, ids[1]))?.originalDate).toBe(dayKey(2024, 2, 26));
  });

  it("reaches a trailing day of a later month's grid", async () => {
    const { page } = planner;
    await taskRow(page, "inbox", "想法三").click();
    await step(page, 1, 2);
    expect(await pickerMonth(page)).toBe("2026年5月");
    const last = page.locator("[data-picker-day] >> nth=41");
    expect(await last.getAttribute("data-picker-day")).toBe(String(dayKey(2026, 6, 7)));
    expect(await last.getAttribute("class")).toBe("cell out");
    await last.click();
    await expect.poll(async () => (await storedTask(planner.host, ids[2]))?.date).toBe(dayKey(2026, 6, 7));
  });

  it("closes on its backdrop without moving anything, but not on a click inside it or on Escape", async () => {
    const { page, host } = planner;
    await seedTasks(host, [{ id: "a1b2c3d4-0000-4000-8000-00000000b0b0", title: "留在待定", date: null }]);
    await page.reload();
    await page.waitForSelector("#fab");
    await showTab(page, "inbox");
    await taskRow(page, "inbox", "留在待定").click();
    // Everything behind the open picker is blurred, and nothing once it closes.
    const blurs = () =>
      page.$$eval("#app > :not(.date-picker-overlay)", (els) => els.map((el) => getComputedStyle(el).filter));
    expect(new Set(await blurs())).toEqual(new Set(["blur(4px)"]));
    await page.click(".picker-title");
    await page.keyboard.press("Escape");
    expect(await page.locator(".date-picker").count()).toBe(1);
    await page.mouse.click(4, 4);
    await expect.poll(() => page.locator(".date-picker-overlay").count()).toBe(0);
    expect(new Set(await blurs())).toEqual(new Set(["none"]));
    expect(await storedTask(host, "a1b2c3d4-0000-4000-8000-00000000b0b0")).toMatchObject({ date: null });
    expect(await rowTitles(page, "inbox")).toEqual(["留在待定"]);
  });
});
