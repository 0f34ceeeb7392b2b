// Moving tasks by hand in Chromium against the devhost: dragging a row with the mouse to a new
// place in its list, onto a day of the week strip or the month grid, onto the "待定" tab; Escape
// ending a drag with nothing written; clicks and double clicks still ticking; the list scrolling
// near its edge; Alt with the arrow keys; undo and redo of each; and the drop target's look in
// every theme (test-results/screenshots/drop-target-*.png).
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Devhost } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import {
  dayKey,
  exec,
  rowTitles,
  type SeedTask,
  type StoredTask,
  seedTasks,
  selectRows,
  showTab,
  taskRow,
  watchBridge,
} from "./plan";

const SCREENSHOTS = fileURLToPath(new URL("../test-results/screenshots/", import.meta.url));

// Wednesday 18 March 2026; its week runs 16 – 22 March.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);
const FRIDAY = dayKey(2026, 3, 20);

const SEED: SeedTask[] = [
  { title: "甲", date: TODAY, orderIndex: 1 },
  { title: "乙", date: TODAY, orderIndex: 2, completed: true },
  { title: "丙", date: TODAY, orderIndex: 3 },
  { title: "周五", date: FRIDAY, orderIndex: 1 },
  { title: "待定一", date: null, orderIndex: 1 },
];

async function stored(host: Devhost, title: string): Promise<StoredTask | undefined> {
  const rows = await selectRows<StoredTask>(
    host,
    "SELECT id, title, date, completed, orderIndex, originalDate FROM tasks WHERE title = ?",
    [title],
  );
  return rows[0];
}

/** The seeded plan (and perhaps a theme) in a freshly loaded page: nothing to undo yet. */
async function reseed(planner: Planner, extra: SeedTask[] = [], theme = "DeepGray"): Promise<void> {
  await exec(planner.host, "DELETE FROM tasks");
  await seedTasks(planner.host, [...SEED, ...extra]);
  await exec(
    planner.host,
    "INSERT INTO settings (key, value) VALUES ('theme', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    [theme],
  );
  await planner.page.reload();
  await expect.poll(() => rowTitles(planner.page, "today"), { timeout: 20_000 }).toEqual(["甲", "乙", "丙"]);
  await expect.poll(() => planner.page.getAttribute("html", "data-theme")).toBe(theme);
}

async function centre(target: Locator): Promise<{ x: number; y: number }> {
  const box = await target.boundingBox();
  if (!box) throw new Error("the element is not shown");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Presses on `from`, moves past the drag threshold and on to (x, y); released unless told not to. */
async function drag(page: Page, from: Locator, to: { x: number; y: number }, release = true): Promise<void> {
  const start = await centre(from);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x, start.y + 12, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  if (release) await page.mouse.up();
}

/** A point in the upper part of a row: a drop there lands just before it. */
async function upperPart(row: Locator): Promise<{ x: number; y: number }> {
  const box = await row.boundingBox();
  if (!box) throw new Error("the row is not shown");
  return { x: box.x + box.width / 2, y: box.y + 4 };
}

/** Shows a tab and waits until its page has slid fully into view, so that places measured hold. */
async function showPage(page: Page, tab: "today" | "week" | "month" | "inbox"): Promise<void> {
  await showTab(page, tab);
  await expect
    .poll(() =>
      page.evaluate(
        (name) =>
          (document.querySelector(`section.page[data-page="${name}"]`) as Element).getBoundingClientRect()
            .left - (document.querySelector(".content-viewport") as Element).getBoundingClientRect().left,
        tab,
      ),
    )
    .toBe(0);
}

function highlightedTitle(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector(".task-row.hl .title")?.textContent ?? null);
}

let planner: Planner;

beforeAll(async () => {
  planner = await openPlanner({ now: WED, seed: (host) => seedTasks(host, SEED).then(() => undefined) });
});
afterAll(async () => {
  await planner?.close();
});

describe("dragging a task row", () => {
  beforeEach(async () => {
    await reseed(planner);
  });

  it("drops a row below its neighbour: stored between them, shown there, undone and redone with the keys", async () => {
    const { page, host } = planner;
    await drag(page, taskRow(page, "today", "甲"), await upperPart(taskRow(page, "today", "丙")));
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "甲", "丙"]);
    const moved = await stored(host, "甲");
    expect(moved?.orderIndex).toBe(2.5);
    // The drop is no click: nothing was ticked.
    expect(moved?.completed).toBe(0);
    expect(await page.locator(".drag-ghost, .drag-source, .drop-before, .drop-after").count()).toBe(0);

    await page.keyboard.press("Control+z");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "乙", "丙"]);
    expect((await stored(host, "甲"))?.orderIndex).toBe(1);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "甲", "丙"]);
    expect((await stored(host, "甲"))?.orderIndex).toBe(2.5);
  });

  it("numbers the day again when the neighbours cannot be split, and undoes that in one step", async () => {
    const { page, host } = planner;
    // The roll-over leaves equal orderIndex values behind.
    await exec(host, "UPDATE tasks SET orderIndex = 2 WHERE date = ?", [TODAY]);
    await page.reload();
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "乙", "丙"]);
    await drag(page, taskRow(page, "today", "丙"), await upperPart(taskRow(page, "today", "乙")));
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "丙", "乙"]);
    const orders = await Promise.all(
      ["甲", "丙", "乙"].map(async (t) => (await stored(host, t))?.orderIndex),
    );
    expect(orders).toEqual([1, 2, 3]);
    await page.keyboard.press("Control+z");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "乙", "丙"]);
    const back = await Promise.all(["甲", "乙", "丙"].map(async (t) => (await stored(host, t))?.orderIndex));
    expect(back).toEqual([2, 2, 2]);
  });

  it.each([
    ["a day of the week strip", "week", '.day-wrap[data-week-day="__DAY__"]'],
    ["a cell of the month grid", "month", '.cell[data-month-day="__DAY__"]'],
  ] as const)(
    "moves a task onto %s: last on that day, planned for it, done as it was",
    async (_what, tab, selector) => {
      const { page, host } = planner;
      await showPage(page, tab);
      const target = page.locator(selector.replace("__DAY__", String(FRIDAY)));
      await drag(page, taskRow(page, tab, "乙"), await centre(target));
      await expect.poll(async () => (await stored(host, "乙"))?.date).toBe(FRIDAY);
      expect(await stored(host, "乙")).toMatchObject({ originalDate: FRIDAY, orderIndex: 2, completed: 1 });
      await expect.poll(() => rowTitles(page, tab)).toEqual(["甲", "丙", "周五", "乙"]);

      await page.keyboard.press("Control+z");
      await expect.poll(async () => (await stored(host, "乙"))?.date).toBe(TODAY);
      expect(await stored(host, "乙")).toMatchObject({ originalDate: TODAY, orderIndex: 2, completed: 1 });
    },
  );

  it('moves a task onto the "待定" tab: no day, no planned day, still done', async () => {
    const { page, host } = planner;
    await drag(page, taskRow(page, "today", "乙"), await centre(page.locator('.tab[data-tab="inbox"]')));
    await expect.poll(async () => (await stored(host, "乙"))?.date).toBeNull();
    expect(await stored(host, "乙")).toMatchObject({ originalDate: null, orderIndex: 2, completed: 1 });
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "丙"]);
    // The tab switch was no click either: today stays shown.
    expect(await page.getAttribute(".tab.sel", "data-tab")).toBe("today");
    await showPage(page, "inbox");
    await expect.poll(() => rowTitles(page, "inbox")).toEqual(["待定一", "乙"]);
    await page.keyboard.press("Control+z");
    await expect.poll(() => rowTitles(page, "inbox")).toEqual(["待定一"]);
    expect(await stored(host, "乙")).toMatchObject({ date: TODAY, originalDate: TODAY, completed: 1 });
  });

  it("ends a drag on Escape with nothing written, and the release after it is no click", async () => {
    const { page, host } = planner;
    const traffic = watchBridge(page);
    await drag(
      page,
      taskRow(page, "today", "甲"),
      await centre(page.locator('.tab[data-tab="inbox"]')),
      false,
    );
    expect(await page.locator(".tab.drop-target").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.locator(".drag-ghost, .drop-target").count()).toBe(0);
    await page.mouse.move(10, 300, { steps: 3 });
    await page.mouse.up();
    await traffic.quiet();
    expect(traffic.calls.filter((call) => call.op === "sql.execute")).toEqual([]);
    expect(await stored(host, "甲")).toMatchObject({ date: TODAY, orderIndex: 1, completed: 0 });
    expect(await page.getAttribute(".tab.sel", "data-tab")).toBe("today");
  });

  it("leaves a click a tick, and a double click two clicks, with no drag", async () => {
    const { page, host } = planner;
    await taskRow(page, "today", "甲").click();
    await expect.poll(async () => (await stored(host, "甲"))?.completed).toBe(1);
    await taskRow(page, "today", "甲").click();
    await expect.poll(async () => (await stored(host, "甲"))?.completed).toBe(0);
    const traffic = watchBridge(page);
    await taskRow(page, "today", "丙").dblclick();
    await traffic.quiet();
    const writes = traffic.calls.filter((call) => call.op === "sql.execute");
    // Each click writes a tick (the second, before the first is read back, sets the same state
    // again); nothing is moved and no title opens for editing.
    expect(writes.map((call) => String(call.args.query))).toEqual([
      "UPDATE tasks SET completed = ? WHERE id = ?",
      "UPDATE tasks SET completed = ? WHERE id = ?",
    ]);
    expect((writes[0].args.values as unknown[])[0]).toBe(1);
    const last = (writes[1].args.values as unknown[])[0];
    expect(await stored(host, "丙")).toMatchObject({ completed: last, orderIndex: 3, date: TODAY });
    expect(await page.locator(".edit-input, .drag-ghost").count()).toBe(0);
  });

  it("scrolls a long list while the row is held near its bottom edge, and drops it down there", async () => {
    const { page, host } = planner;
    const many = Array.from(
      { length: 40 },
      (_, i): SeedTask => ({
        title: `任务${i + 1}`,
        date: null,
        orderIndex: i + 2,
      }),
    );
    await reseed(planner, many);
    await showPage(page, "inbox");
    const list = page.locator('section.page[data-page="inbox"]');
    const box = await list.boundingBox();
    if (!box) throw new Error("the page is not shown");
    await drag(
      page,
      taskRow(page, "inbox", "待定一"),
      { x: box.x + box.width / 2, y: box.y + box.height - 6 },
      false,
    );
    await expect.poll(() => list.evaluate((el) => el.scrollTop), { timeout: 10_000 }).toBeGreaterThan(200);
    await page.mouse.up();
    await expect.poll(async () => (await stored(host, "待定一"))?.orderIndex).toBeGreaterThan(10);
  });
});

describe("Alt with the arrow keys", () => {
  beforeEach(async () => {
    await reseed(planner);
    await planner.page.mouse.click(5, 700);
  });

  it("Alt+↑ and Alt+↓ move the highlighted task within its day, the highlight with it", async () => {
    const { page, host } = planner;
    await page.keyboard.press("ArrowDown");
    expect(await highlightedTitle(page)).toBe("甲");
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "甲", "丙"]);
    expect(await highlightedTitle(page)).toBe("甲");
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "丙", "甲"]);
    expect((await stored(host, "甲"))?.orderIndex).toBe(4);
    // At the end it stays.
    await page.keyboard.press("Alt+ArrowDown");
    await page.keyboard.press("Alt+ArrowUp");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "甲", "丙"]);
    await page.keyboard.press("Control+z");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "丙", "甲"]);
    expect(await highlightedTitle(page)).toBe("甲");
  });

  it("Alt+← and Alt+→ move it a day on the week page, the selected day following into the next week, never before today", async () => {
    const { page, host } = planner;
    const selectedDay = () =>
      page.evaluate(() =>
        document.querySelector(".day-inner.sel")?.closest("[data-week-day]")?.getAttribute("data-week-day"),
      );
    await showPage(page, "week");
    await page.keyboard.press("ArrowDown");
    expect(await highlightedTitle(page)).toBe("甲");
    await page.keyboard.press("Alt+ArrowLeft");
    await page.keyboard.press("Alt+ArrowRight");
    await expect.poll(async () => (await stored(host, "甲"))?.date).toBe(TODAY + 1);
    await expect.poll(selectedDay).toBe(String(TODAY + 1));
    for (let i = 0; i < 4; i++) await page.keyboard.press("Alt+ArrowRight");
    const monday = dayKey(2026, 3, 23);
    await expect.poll(async () => (await stored(host, "甲"))?.date).toBe(monday);
    expect(await stored(host, "甲")).toMatchObject({ originalDate: monday });
    // The strip shows the next week, with the task's day selected and the task highlighted.
    await expect.poll(selectedDay).toBe(String(monday));
    expect(await highlightedTitle(page)).toBe("甲");

    // Back into this week and down to today, and no further.
    for (let i = 0; i < 6; i++) await page.keyboard.press("Alt+ArrowLeft");
    await expect.poll(async () => (await stored(host, "甲"))?.date).toBe(TODAY);
    await expect.poll(selectedDay).toBe(String(TODAY));
    const traffic = watchBridge(page);
    await page.keyboard.press("Alt+ArrowLeft");
    await traffic.quiet();
    expect(traffic.calls.filter((call) => call.op === "sql.execute")).toEqual([]);

    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await stored(host, "甲"))?.date).toBe(TODAY + 1);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(async () => (await stored(host, "甲"))?.date).toBe(TODAY);
  });

  it("does nothing in the undecided box, and on the today page moves the task off to tomorrow", async () => {
    const { page, host } = planner;
    await showPage(page, "inbox");
    await page.keyboard.press("ArrowDown");
    expect(await highlightedTitle(page)).toBe("待定一");
    const traffic = watchBridge(page);
    for (const key of ["Alt+ArrowLeft", "Alt+ArrowRight"]) await page.keyboard.press(key);
    await traffic.quiet();
    expect(traffic.calls.filter((call) => call.op === "sql.execute")).toEqual([]);
    expect((await stored(host, "待定一"))?.date).toBeNull();

    await showPage(page, "today");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Alt+ArrowRight");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "丙"]);
    expect(await stored(host, "甲")).toMatchObject({ date: TODAY + 1, originalDate: TODAY + 1 });
    expect(await highlightedTitle(page)).toBe("乙");
  });
});

describe("the drop target in each theme", () => {
  it.each(["DeepGray", "FrostWhite", "DarkGreen", "WarmSand"])(
    "%s: marks the day that takes the drop",
    async (theme) => {
      const { page } = planner;
      await reseed(planner, [], theme);
      await showPage(page, "week");
      const friday = page.locator(`.day-wrap[data-week-day="${FRIDAY}"]`);
      const plain = await friday.locator(".day-inner").evaluate((el) => getComputedStyle(el).boxShadow);
      await drag(page, taskRow(page, "week", "甲"), await centre(friday), false);
      expect(await friday.getAttribute("class")).toContain("drop-target");
      const marked = await friday.locator(".day-inner").evaluate((el) => getComputedStyle(el).boxShadow);
      expect(marked).not.toBe(plain);
      expect(marked).toContain("inset");
      expect(await page.locator(".drag-ghost").count()).toBe(1);
      mkdirSync(SCREENSHOTS, { recursive: true });
      await page.screenshot({ path: `${SCREENSHOTS}drop-target-${theme}.png` });
      await page.keyboard.press("Escape");
      await page.mouse.up();
    },
  );
});
