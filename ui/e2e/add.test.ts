// Adding tasks: the floating button and Enter on every tab, blank input, a tab switch discarding
// the text, the input row following the selected week day, and the day read when the task is added.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import {
  dayKey,
  markContent,
  rowTitles,
  type StoredTask,
  seedTasks,
  showTab,
  storedTasks,
  type Tab,
  waitForRender,
  watchBridge,
} from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

function activeInput(tab: Tab) {
  return `section[data-page="${tab}"] #task-input`;
}

async function titled(planner: Planner, title: string): Promise<StoredTask[]> {
  return (await storedTasks(planner.host)).filter((t) => t.title === title);
}

describe("adding on each tab", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        await seedTasks(host, [
          { title: "已有的周五", date: dayKey(2026, 3, 20), orderIndex: 3 },
          { title: "已有的待定", date: null, orderIndex: 7 },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  // [tab, how the text is submitted, day to select first (week/month), the day the task gets, its orderIndex]
  it.each<[Tab, "fab" | "Enter", number | null, number | null, number]>([
    ["today", "fab", null, TODAY, 1],
    ["today", "Enter", null, TODAY, 2],
    ["week", "fab", dayKey(2026, 3, 20), dayKey(2026, 3, 20), 4],
    ["week", "Enter", dayKey(2026, 3, 16), dayKey(2026, 3, 16), 1],
    ["month", "fab", dayKey(2026, 3, 25), dayKey(2026, 3, 25), 1],
    ["month", "Enter", dayKey(2026, 3, 25), dayKey(2026, 3, 25), 2],
    ["inbox", "fab", null, null, 8],
    ["inbox", "Enter", null, null, 9],
  ])("adds on the %s page by %s at the end of the tab's day", async (tab, how, select, day, orderIndex) => {
    const { page } = planner;
    if ((await page.getAttribute(".tab.sel", "data-tab")) !== tab) await showTab(page, tab);
    if (select !== null) {
      const attr = tab === "week" ? "data-week-day" : "data-month-day";
      await page.click(`[${attr}="${select}"]`);
    }
    await page.click("#fab");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("task-input");
    expect(await page.getAttribute("#fab", "aria-label")).toBe("保存");
    expect(await page.locator(`section[data-page="${tab}"] .empty`).count()).toBe(0);

    const title = `新任务 ${tab} ${how}`;
    await page.locator(activeInput(tab)).pressSequentially(`  ${title}\u3000`);
    if (how === "fab") await page.click("#fab");
    else await page.press(activeInput(tab), "Enter");

    await expect.poll(() => rowTitles(page, tab)).toContain(title);
    expect(await page.locator("#task-input").count()).toBe(0);
    expect(await page.getAttribute("#fab", "aria-label")).toBe("添加");
    const stored = await titled(planner, title);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ date: day, originalDate: day, completed: 0, orderIndex });
  });

  it.each([
    ["fab", ""],
    ["fab", " \u3000\t"],
    ["Enter", ""],
    ["Enter", "\u3000 "],
  ])("closes the input row without adding when the text is blank (%s, %j)", async (how, text) => {
    const { page } = planner;
    await showTab(page, "inbox");
    const before = (await storedTasks(planner.host)).length;
    await page.click("#fab");
    if (text) await page.locator(activeInput("inbox")).pressSequentially(text);
    else await page.waitForSelector(activeInput("inbox"));
    await markContent(page);
    if (how === "fab") await page.click("#fab");
    else await page.press(activeInput("inbox"), "Enter");
    await waitForRender(page);
    expect(await page.locator("#task-input").count()).toBe(0);
    expect(await page.getAttribute("#fab", "aria-label")).toBe("添加");
    expect((await storedTasks(planner.host)).length).toBe(before);
  });

  it("discards the typed text when the tab changes", async () => {
    const { page } = planner;
    await showTab(page, "today");
    await page.click("#fab");
    await page.locator(activeInput("today")).pressSequentially("不要了");
    await showTab(page, "week");
    expect(await page.locator(activeInput("week")).count()).toBe(0);
    expect(await page.getAttribute("#fab", "aria-label")).toBe("添加");
    await showTab(page, "today");
    expect(await page.locator(activeInput("today")).count()).toBe(0);
    await page.click("#fab");
    expect(await page.inputValue(activeInput("today"))).toBe("");
    await page.press(activeInput("today"), "Escape");
    await expect.poll(() => page.locator("#task-input").count()).toBe(0);
    expect(await titled(planner, "不要了")).toEqual([]);
  });

  it("moves the open input row with its text to the week day chosen", async () => {
    const { page } = planner;
    await showTab(page, "week");
    await page.click(`[data-week-day="${dayKey(2026, 3, 17)}"]`);
    await page.click("#fab");
    await page.locator(activeInput("week")).pressSequentially("跟着走");
    const sectionOfInput = () =>
      page.$eval(
        "#task-input",
        (input) => input.closest("section")?.getAttribute("data-day-section") ?? null,
      );
    expect(await sectionOfInput()).toBe(String(dayKey(2026, 3, 17)));

    await page.click(`[data-week-day="${dayKey(2026, 3, 19)}"]`);
    await expect.poll(sectionOfInput).toBe(String(dayKey(2026, 3, 19)));
    expect(await page.inputValue("#task-input")).toBe("跟着走");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("task-input");
    // The empty section of the selected day sits in day order among the others.
    const days = await page.$$eval('section[data-page="week"] .day-section', (s) =>
      s.map((x) => Number(x.getAttribute("data-day-section"))),
    );
    expect(days).toEqual([...days].sort((a, b) => a - b));

    await page.press("#task-input", "Enter");
    await expect.poll(() => titled(planner, "跟着走")).toMatchObject([{ date: dayKey(2026, 3, 19) }]);
  });

  it("keeps the input row open with its text while a task is ticked", async () => {
    const { page } = planner;
    await showTab(page, "week");
    await page.click("#fab");
    await page.locator(activeInput("week")).pressSequentially("还在");
    const traffic = watchBridge(page);
    await page.click('section[data-page="week"] .task-row:not(.input-row) .title >> nth=0');
    await traffic.quiet();
    expect(
      traffic.calls.some(
        (c) => c.op === "sql.execute" && String(c.args.query).startsWith("UPDATE tasks SET completed"),
      ),
    ).toBe(true);
    expect(await page.inputValue(activeInput("week"))).toBe("还在");
    await page.press(activeInput("week"), "Escape");
  });
});

describe("the day a task added on the today tab gets", () => {
  let planner: Planner | undefined;
  afterEach(async () => {
    await planner?.close();
  });

  it("is the day on which it is added, also when the input row was opened before midnight", async () => {
    planner = await openPlanner({ now: new Date(2026, 2, 18, 23, 59, 40) });
    const { page } = planner;
    await page.click("#fab");
    await page.locator(activeInput("today")).pressSequentially("跨过午夜");
    await page.clock.setSystemTime(new Date(2026, 2, 19, 0, 0, 5));
    await page.press(activeInput("today"), "Enter");
    await expect
      .poll(async () => planner && (await titled(planner, "跨过午夜")))
      .toMatchObject([{ date: dayKey(2026, 3, 19), originalDate: dayKey(2026, 3, 19) }]);
  });
});
