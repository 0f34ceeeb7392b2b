// Start-up, the first render of the four views, the roll-over of overdue tasks, the day watcher
// at midnight, the start-up failure message, and what full and partial renders keep.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import {
  dayKey,
  markContent,
  rowTitles,
  type SeedTask,
  seedTasks,
  showTab,
  storedSetting,
  storedTask,
  taskRow,
  titleLines,
  waitForRender,
} from "./plan";

let planner: Planner | undefined;

afterEach(async () => {
  await planner?.close();
  planner = undefined;
});

async function open(now: Date, tasks: SeedTask[] = []): Promise<{ planner: Planner; ids: string[] }> {
  let ids: string[] = [];
  planner = await openPlanner({
    now,
    seed: async (host) => {
      if (tasks.length > 0) ids = await seedTasks(host, tasks);
    },
  });
  return { planner, ids };
}

/** Day keys of the week strip and month grid that carry a dot. */
function dottedDays(page: Page): Promise<{ week: number[]; month: number[] }> {
  return page.evaluate(() => ({
    week: [...document.querySelectorAll(".week-strip .day-wrap")]
      .filter((b) => b.querySelector(".dot.on"))
      .map((b) => Number(b.getAttribute("data-week-day"))),
    month: [...document.querySelectorAll("[data-month-day]")]
      .filter((b) => b.querySelector(".mdot.on"))
      .map((b) => Number(b.getAttribute("data-month-day"))),
  }));
}

/** Section days and the titles in each, of a grouped page. */
function groupedRows(page: Page, tab: "week" | "month"): Promise<[number, string, string[]][]> {
  return page.$$eval(`section[data-page="${tab}"] .day-section`, (sections) =>
    sections.map((s) => [
      Number(s.getAttribute("data-day-section")),
      s.querySelector(".day-header")?.textContent ?? "",
      [...s.querySelectorAll(".task-row .title")].map((t) => t.textContent ?? ""),
    ]),
  ) as Promise<[number, string, string[]][]>;
}

// Wednesday 18 March 2026: its week runs 16–22 March; March's grid runs 23 Feb – 5 Apr.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

describe("the first render", () => {
  it("shows today's title, no tasks, the four empty hints and no dots on an empty database", async () => {
    const { planner: p } = await open(WED);
    const { page, host } = p;
    expect(await titleLines(page)).toEqual(["3月18日", "周三 · 0项待办"]);
    const hints = () =>
      page.$$eval("section.page", (pages) =>
        pages.map((s) => [s.getAttribute("data-page"), s.querySelector(".empty")?.textContent ?? null]),
      );
    // Only the shown page is built; the slide to the last tab builds every page it passes.
    expect(await hints()).toEqual([
      ["today", "今天还没有任务"],
      ["week", null],
      ["month", null],
      ["inbox", null],
    ]);
    await showTab(page, "inbox");
    expect(await hints()).toEqual([
      ["today", "今天还没有任务"],
      ["week", "本周还没有任务"],
      ["month", "本月还没有任务"],
      ["inbox", "没想好时间的事先放这里"],
    ]);
    expect(await dottedDays(page)).toEqual({ week: [], month: [] });
    expect(await page.locator(".task-row").count()).toBe(0);
    expect(await page.getAttribute("html", "data-theme")).toBe("DeepGray");
    expect(await page.getAttribute("#fab", "aria-label")).toBe("添加");
    // The loaded (default) theme is written back at start-up.
    expect(await storedSetting(host, "theme")).toBe("DeepGray");
  });

  it("shows each seeded task in every view that holds its day, with dots for days with tasks", async () => {
    const { planner: p } = await open(WED, [
      { title: "今天的事", date: TODAY },
      { title: "今天已完成", date: TODAY, completed: true },
      { title: "周五的事", date: dayKey(2026, 3, 20) },
      { title: "周一已完成", date: dayKey(2026, 3, 16), completed: true },
      { title: "下周的事", date: dayKey(2026, 3, 25) },
      { title: "四月的事", date: dayKey(2026, 4, 2) },
      { title: "待定的事", date: null },
    ]);
    const { page } = p;
    expect(await titleLines(page)).toEqual(["3月18日", "周三 · 1项待办"]);
    expect(await rowTitles(page, "today")).toEqual(["今天的事", "今天已完成"]);
    expect(await taskRow(page, "today", "今天已完成").locator(".circle.done svg").count()).toBe(1);
    expect(await taskRow(page, "today", "今天的事").locator(".circle.done").count()).toBe(0);

    await showTab(page, "inbox");
    expect(await groupedRows(page, "week")).toEqual([
      [dayKey(2026, 3, 16), "3月16日 周一", ["周一已完成"]],
      [TODAY, "3月18日 · 今天", ["今天的事", "今天已完成"]],
      [dayKey(2026, 3, 20), "3月20日 周五", ["周五的事"]],
    ]);
    expect(await groupedRows(page, "month")).toEqual([
      [dayKey(2026, 3, 16), "3月16日 周一", ["周一已完成"]],
      [TODAY, "3月18日 · 今天", ["今天的事", "今天已完成"]],
      [dayKey(2026, 3, 20), "3月20日 周五", ["周五的事"]],
      [dayKey(2026, 3, 25), "3月25日 周三", ["下周的事"]],
    ]);
    expect(await rowTitles(page, "inbox")).toEqual(["待定的事"]);
    expect(await page.locator('section[data-page="inbox"] .task-row.inbox .cal-icon-btn').count()).toBe(1);

    // Completed tasks count for the dots; the April day lies in a trailing cell and shows none.
    expect(await dottedDays(page)).toEqual({
      week: [dayKey(2026, 3, 16), TODAY, dayKey(2026, 3, 20)],
      month: [dayKey(2026, 3, 16), TODAY, dayKey(2026, 3, 20), dayKey(2026, 3, 25)],
    });
    expect(await page.getAttribute(`[data-month-day="${dayKey(2026, 4, 2)}"]`, "class")).toBe("cell out");
    expect(await page.getAttribute(`[data-month-day="${TODAY}"]`, "class")).toBe("cell sel today");
  });

  it("rolls unfinished tasks of past days to today with their carry-over tags", async () => {
    const { planner: p, ids } = await open(WED, [
      { title: "三天前的事", date: TODAY - 3 },
      { title: "今天本来的事", date: TODAY },
      { title: "昨天的事", date: TODAY - 1 },
      { title: "三天前做完的", date: TODAY - 3, completed: true },
    ]);
    const { page, host } = p;
    expect(await rowTitles(page, "today")).toEqual(["三天前的事", "今天本来的事", "昨天的事"]);
    const tags = await page.$$eval('section[data-page="today"] .task-row', (rows) =>
      rows.map((r) => r.querySelector(".carryover-tag")?.textContent ?? null),
    );
    expect(tags).toEqual(["3天前", null, "昨天"]);
    expect(await titleLines(page)).toEqual(["3月18日", "周三 · 3项待办"]);
    expect(await storedTask(host, ids[0])).toMatchObject({ date: TODAY, originalDate: TODAY - 3 });
    expect(await storedTask(host, ids[3])).toMatchObject({ date: TODAY - 3, originalDate: TODAY - 3 });
  });
});

describe("the day watcher", () => {
  it("at midnight moves tasks, selections and the month to the new day and keeps the open input row", async () => {
    // Tuesday 31 March, 23:58:30; the new day is Wednesday 1 April, in the same week.
    const { planner: p, ids } = await open(new Date(2026, 2, 31, 23, 58, 30), [
      { title: "今天没做完", date: dayKey(2026, 3, 31) },
      { title: "今天做完了", date: dayKey(2026, 3, 31), completed: true },
    ]);
    const { page, host } = p;
    const april1 = dayKey(2026, 4, 1);

    // Move the month's selection and view away, then leave the input row open on the week page.
    await showTab(page, "month");
    await page.click(`[data-month-day="${dayKey(2026, 3, 5)}"]`);
    await page.click('[data-mdelta="-1"]');
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2026年2月");
    await showTab(page, "week");
    await page.click(`[data-week-day="${dayKey(2026, 3, 30)}"]`);
    await page.click("#fab");
    await page.locator("#task-input").pressSequentially("草稿");
    expect(await page.getAttribute(".input-row", "class")).toBe("task-row input-row");
    expect(
      await page.$eval(".input-row", (r) => r.closest("section")?.getAttribute("data-day-section")),
    ).toBe(String(dayKey(2026, 3, 30)));

    await page.clock.runFor(150_000);

    await expect
      .poll(() =>
        page.$eval(".week-strip .day-inner.sel", (d) =>
          d.closest("[data-week-day]")?.getAttribute("data-week-day"),
        ),
      )
      .toBe(String(april1));
    expect(await page.getAttribute(".tab.sel", "data-tab")).toBe("week");
    expect(
      await page.$eval(".input-row", (r) => r.closest("section")?.getAttribute("data-day-section")),
    ).toBe(String(april1));
    expect(await page.inputValue("#task-input")).toBe("草稿");
    expect(await groupedRows(page, "week")).toEqual([
      [dayKey(2026, 3, 31), "3月31日 周二", ["今天做完了"]],
      [april1, "4月1日 · 今天", ["今天没做完"]],
    ]);
    expect(await taskRow(page, "week", "今天没做完").locator(".carryover-tag").textContent()).toBe("昨天");
    expect(await storedTask(host, ids[0])).toMatchObject({ date: april1, originalDate: dayKey(2026, 3, 31) });

    await showTab(page, "month");
    expect(await page.textContent(".month-nav span")).toBe("2026年4月");
    expect(await page.getAttribute(`[data-month-day="${april1}"]`, "class")).toBe("cell sel today");
    await showTab(page, "today");
    expect(await titleLines(page)).toEqual(["4月1日", "周三 · 1项待办"]);
  });
});

describe("the day watcher during an edit", () => {
  it("leaves an edit in progress open and focused across the midnight refresh", async () => {
    const { planner: p, ids } = await open(new Date(2026, 2, 18, 23, 59, 30), [
      { title: "改到一半", date: TODAY },
    ]);
    const { page, host } = p;
    await page.locator('section[data-page="today"] .task-row .title').click({ button: "right" });
    await page.click('[data-ctx-action="edit"]');
    const focused = () => page.evaluate(() => document.activeElement?.className ?? null);
    await expect.poll(focused).toBe("edit-input");
    await page.locator('section[data-page="today"] .edit-input').pressSequentially("，写");

    await page.clock.runFor(90_000);
    await expect.poll(() => titleLines(page)).toEqual(["3月19日", "周四 · 1项待办"]);
    await expect.poll(focused).toBe("edit-input");
    // What was typed before midnight is still there, not the stored title.
    expect(await page.inputValue('section[data-page="today"] .edit-input')).toBe("改到一半，写");
    await page.locator('section[data-page="today"] .edit-input').pressSequentially("完");
    await page.press('section[data-page="today"] .edit-input', "Enter");
    await expect.poll(async () => (await storedTask(host, ids[0]))?.title).toBe("改到一半，写完");
    expect(await storedTask(host, ids[0])).toMatchObject({ date: TODAY + 1, originalDate: TODAY });
  });
});

describe("start-up failure", () => {
  it("replaces the window's content with the failure when the database cannot be opened", async () => {
    const configDir = mkdtempSync(join(tmpdir(), "zefko-fatal-"));
    try {
      mkdirSync(join(configDir, "vornel.db"));
      planner = await openPlanner({ now: WED, configDir });
      const { page } = planner;
      const children = await page.$$eval("#app > *", (els) => els.map((el) => [el.tagName, el.className]));
      expect(children).toEqual([["DIV", "fatal"]]);
      const text = (await page.textContent("#app .fatal")) ?? "";
      expect(text).toMatch(/^启动失败: \S/);
      const detail = text.slice("启动失败: ".length);
      await expect.poll(() => planner?.consoleMessages.some((m) => m.includes(detail))).toBe(true);
    } finally {
      await planner?.close();
      planner = undefined;
      rmSync(configDir, { recursive: true, force: true });
    }
  });
});

describe("renders", () => {
  const many = (title: string, date: number | null, n: number): SeedTask[] =>
    Array.from({ length: n }, (_, i) => ({ title: `${title} ${i + 1}`, date }));

  it("slides to another tab by changing the pager and underline in place", async () => {
    const { planner: p } = await open(WED, [{ title: "今天的事", date: TODAY }]);
    const { page } = p;
    await page.evaluate(() => {
      for (const sel of [".pager", ".tab-underline", 'section[data-page="today"] .task-row'])
        (document.querySelector(sel) as Element & { __mark?: string }).__mark = sel;
    });
    await page.click('.tab[data-tab="month"]');
    const after = await page.evaluate(() => {
      const marked = (sel: string) =>
        (document.querySelector(sel) as Element & { __mark?: string }).__mark ?? null;
      return {
        pager: marked(".pager"),
        underline: marked(".tab-underline"),
        todayRow: marked('section[data-page="today"] .task-row'),
        pagerTransform: (document.querySelector(".pager") as HTMLElement).style.transform,
        underlineTransform: (document.querySelector(".tab-underline") as HTMLElement).style.transform,
        selected: [...document.querySelectorAll(".tab.sel")].map((t) => t.getAttribute("data-tab")),
      };
    });
    expect(after).toEqual({
      pager: ".pager",
      underline: ".tab-underline",
      todayRow: 'section[data-page="today"] .task-row',
      pagerTransform: "translateX(-50%)",
      underlineTransform: "translateX(200%)",
      selected: ["month"],
    });
    expect(await titleLines(page)).toEqual(["3月", "2026"]);
  });

  it("keeps each page's scroll offset across full renders", async () => {
    const { planner: p } = await open(WED, [
      ...many("今天", TODAY, 40),
      ...many("周一", dayKey(2026, 3, 16), 40),
      ...many("待定", null, 40),
    ]);
    const { page } = p;
    const scrollOf = (tab: string) => page.$eval(`section[data-page="${tab}"]`, (s) => s.scrollTop);
    const scrollTo = (tab: string, top: number) =>
      page.$eval(
        `section[data-page="${tab}"]`,
        (s, y) => {
          s.scrollTop = y;
          return s.scrollTop;
        },
        top,
      );

    expect(await scrollTo("today", 400)).toBe(400);
    await showTab(page, "inbox");
    expect(await scrollTo("inbox", 300)).toBe(300);
    await showTab(page, "week");
    expect(await scrollTo("week", 250)).toBe(250);

    // A week day without tasks: a full render that does not scroll. Clicked in the page, since
    // the strip has scrolled out of view with the rest of the week page.
    await markContent(page);
    await page.$eval(`[data-week-day="${dayKey(2026, 3, 21)}"]`, (day) => (day as HTMLElement).click());
    await waitForRender(page);
    const offsets = { week: await scrollOf("week"), today: 0, inbox: 0 };
    // The render built only the week page; the others come back at their offsets when shown.
    await showTab(page, "today");
    offsets.today = await scrollOf("today");
    await showTab(page, "inbox");
    offsets.inbox = await scrollOf("inbox");
    expect(offsets).toEqual({ week: 250, today: 400, inbox: 300 });
  });

  it("scrolls the week page smoothly to a chosen day that has tasks", async () => {
    const thursday = dayKey(2026, 3, 19);
    const { planner: p } = await open(WED, [
      ...many("周一", dayKey(2026, 3, 16), 30),
      ...many("周四", thursday, 3),
      ...many("周日", dayKey(2026, 3, 22), 30),
    ]);
    const { page } = p;
    await showTab(page, "week");
    await page.click(`[data-week-day="${thursday}"]`);
    const offsetOfThursday = () =>
      page.evaluate((day) => {
        const pageEl = document.querySelector('section[data-page="week"]') as HTMLElement;
        const section = pageEl.querySelector(`[data-day-section="${day}"]`) as HTMLElement;
        return Math.round(section.getBoundingClientRect().top - pageEl.getBoundingClientRect().top);
      }, thursday);
    await expect.poll(offsetOfThursday, { timeout: 10_000 }).toBeLessThanOrEqual(1);
    expect(await offsetOfThursday()).toBeGreaterThanOrEqual(-1);
    expect(await page.$eval('section[data-page="week"]', (s) => s.scrollTop)).toBeGreaterThan(500);
  });
});
