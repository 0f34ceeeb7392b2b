// Keyboard control and undo: a table of keys and what each does, each key inert while a text
// field has the focus, undo and redo of every kind of change restoring the whole row as the
// bridge reads it back, the delete notice and its button, and undo after a full render and a tab
// switch.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Devhost } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import {
  dayKey,
  exec,
  rowTitles,
  seedTasks,
  selectRows,
  showTab,
  type Tab,
  taskRow,
  titleLines,
  watchBridge,
} from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

type Row = Record<string, unknown>;

/** Every column of the task, as the bridge reads it back; undefined when it is gone. */
async function wholeRow(host: Devhost, id: string): Promise<Row | undefined> {
  return (await selectRows<Row>(host, "SELECT * FROM tasks WHERE id = ?", [id]))[0];
}

async function allRows(host: Devhost): Promise<Row[]> {
  return selectRows<Row>(host, "SELECT * FROM tasks ORDER BY id");
}

async function idOf(host: Devhost, title: string): Promise<string> {
  const rows = await selectRows<{ id: string }>(host, "SELECT id FROM tasks WHERE title = ?", [title]);
  return rows[0]?.id ?? "";
}

function highlightedTitle(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector(".task-row.hl .title")?.textContent ?? null);
}

function activeTab(page: Page): Promise<string | null> {
  return page.getAttribute(".tab.sel", "data-tab");
}

const SEED = [
  { title: "甲", date: TODAY, orderIndex: 1 },
  { title: "乙", date: TODAY, orderIndex: 2 },
  { title: "丙", date: TODAY, orderIndex: 3 },
  { title: "周五", date: dayKey(2026, 3, 20), orderIndex: 1 },
  { title: "待定一", date: null, orderIndex: 1 },
];

/** The seeded plan in a freshly loaded page: a session of its own, with nothing to undo. */
async function reseed(planner: Planner): Promise<void> {
  await exec(planner.host, "DELETE FROM tasks");
  await seedTasks(planner.host, SEED);
  await planner.page.reload();
  await expect.poll(() => rowTitles(planner.page, "today"), { timeout: 20_000 }).toEqual(["甲", "乙", "丙"]);
}

let planner: Planner;

beforeAll(async () => {
  planner = await openPlanner({ now: WED, seed: (host) => seedTasks(host, SEED).then(() => undefined) });
});
afterAll(async () => {
  await planner?.close();
});

describe("keys when no text field has the focus", () => {
  beforeEach(async () => {
    await reseed(planner);
    await planner.page.mouse.click(5, 700);
  });

  it("↑ ↓ Home End move the highlight over the shown page's rows, and a mouse press clears it", async () => {
    const { page } = planner;
    // [key, highlighted row afterwards]
    const steps: [string, string][] = [
      ["ArrowDown", "甲"],
      ["ArrowDown", "乙"],
      ["End", "丙"],
      ["ArrowDown", "丙"],
      ["Home", "甲"],
      ["ArrowUp", "甲"],
    ];
    for (const [key, title] of steps) {
      await page.keyboard.press(key);
      expect(await highlightedTitle(page), key).toBe(title);
    }
    await page.mouse.click(5, 700);
    expect(await highlightedTitle(page)).toBeNull();
  });

  it("Space ticks and unticks, Enter and F2 edit the title, Delete deletes with the notice", async () => {
    const { page, host } = planner;
    const id = await idOf(host, "乙");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const traffic = watchBridge(page);
    await page.keyboard.press(" ");
    await expect.poll(async () => (await wholeRow(host, id))?.completed).toBe(1);
    // Ticking takes the new value from the loaded lists: wait until they hold the tick (the
    // circle alone shows before the write).
    await traffic.quiet();
    expect(await taskRow(page, "today", "乙").locator(".circle.done").count()).toBe(1);
    await page.keyboard.press(" ");
    await expect.poll(async () => (await wholeRow(host, id))?.completed).toBe(0);
    for (const key of ["Enter", "F2"]) {
      await page.keyboard.press(key);
      await expect
        .poll(() => page.evaluate(() => document.activeElement?.classList.contains("edit-input")))
        .toBe(true);
      // Escape keeps its meaning: the edit ends unchanged.
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
      expect((await wholeRow(host, id))?.title).toBe("乙");
    }
    await page.keyboard.press("Delete");
    await expect.poll(() => wholeRow(host, id)).toBeUndefined();
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "丙"]);
    expect(await page.textContent(".notice-text")).toBe("已删除「乙」");
    // The highlight went on to the next row.
    expect(await highlightedTitle(page)).toBe("丙");
  });

  it("N and Ctrl+N open the input row as the floating button does", async () => {
    const { page } = planner;
    for (const key of ["n", "Control+n"]) {
      await page.keyboard.press(key);
      await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("task-input");
      expect(await page.getAttribute("#fab", "aria-label")).toBe("保存");
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator("#task-input").count()).toBe(0);
    }
  });

  it("1…4 and Ctrl+1…4 switch tabs", async () => {
    const { page } = planner;
    // [key, tab afterwards]
    const keys: [string, Tab][] = [
      ["2", "week"],
      ["3", "month"],
      ["4", "inbox"],
      ["1", "today"],
      ["Control+3", "month"],
      ["Control+4", "inbox"],
      ["Control+2", "week"],
      ["Control+1", "today"],
    ];
    for (const [key, tab] of keys) {
      await page.keyboard.press(key);
      await expect.poll(() => activeTab(page)).toBe(tab);
    }
  });

  it("← → move the selected day within the week and across months, PageUp PageDown the month", async () => {
    const { page } = planner;
    const weekSelected = () =>
      page.getAttribute(".week-strip [data-week-day]:has(.day-inner.sel)", "data-week-day");
    const monthSelected = () => page.getAttribute(".month-grid .cell.sel", "data-month-day");
    await showTab(page, "week");
    await page.mouse.click(5, 700);
    // [key, selected day afterwards]: Wednesday, then to Sunday and no further, back to Monday.
    const week: [string, number][] = [
      ["ArrowRight", dayKey(2026, 3, 19)],
      ["ArrowRight", dayKey(2026, 3, 20)],
      ["ArrowRight", dayKey(2026, 3, 21)],
      ["ArrowRight", dayKey(2026, 3, 22)],
      ["ArrowRight", dayKey(2026, 3, 22)],
      ["ArrowLeft", dayKey(2026, 3, 21)],
    ];
    for (const [key, day] of week) {
      await page.keyboard.press(key);
      await expect.poll(weekSelected).toBe(String(day));
    }
    await showTab(page, "month");
    await page.mouse.click(5, 700);
    await page.click(`[data-month-day="${dayKey(2026, 3, 31)}"]`);
    await page.keyboard.press("ArrowRight");
    await expect.poll(monthSelected).toBe(String(dayKey(2026, 4, 1)));
    expect((await titleLines(page))[0]).toBe("4月");
    await page.keyboard.press("PageDown");
    await expect.poll(async () => (await titleLines(page))[0]).toBe("5月");
    await page.keyboard.press("PageUp");
    await page.keyboard.press("PageUp");
    await expect.poll(async () => (await titleLines(page))[0]).toBe("3月");
    await page.keyboard.press("ArrowLeft");
    await expect.poll(monthSelected).toBe(String(dayKey(2026, 3, 31)));
  });

  it("Ctrl+E starts the export", async () => {
    const { page, host } = planner;
    const before = (await host.state()).dialogs;
    await host.nextDialog(null);
    await page.keyboard.press("Control+e");
    await expect.poll(async () => (await host.state()).dialogs).toBe(before + 1);
  });

  it.each([
    ["ArrowDown"],
    ["Home"],
    [" "],
    ["Delete"],
    ["F2"],
    ["n"],
    ["2"],
    ["Control+2"],
    ["PageDown"],
    ["Control+z"],
    ["Control+y"],
  ])("%s does nothing of its own while the new-task input has the focus", async (key) => {
    const { page, host } = planner;
    await page.keyboard.press("ArrowDown");
    await page.click("#fab");
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe("task-input");
    const before = await allRows(host);
    const title = await highlightedTitle(page);
    await page.keyboard.press(key);
    expect(await activeTab(page)).toBe("today");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("task-input");
    expect(await highlightedTitle(page)).toBe(title);
    expect(await allRows(host)).toEqual(before);
    await page.keyboard.press("Escape");
  });

  it("keys do nothing while an edit input has the focus, and Enter there still saves", async () => {
    const { page, host } = planner;
    const id = await idOf(host, "甲");
    await page.click(".task-row:has-text('甲')", { button: "right" });
    await page.click("[data-ctx-action='edit']");
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains("edit-input")))
      .toBe(true);
    // Keys that change nothing in the field itself (the caret is at its end).
    for (const key of ["Delete", "Control+z", "Control+3", "ArrowDown", "PageDown"])
      await page.keyboard.press(key);
    expect(await activeTab(page)).toBe("today");
    expect(await wholeRow(host, id)).toBeDefined();
    await page.keyboard.press("End");
    await page.keyboard.type("!");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await wholeRow(host, id))?.title).toBe("甲!");
  });
});

describe("undo and redo", () => {
  beforeEach(async () => {
    await reseed(planner);
    await planner.page.mouse.click(5, 700);
  });

  /** Makes the change, then checks that undo brings back the whole row before it and redo the one after. */
  async function roundTrip(change: () => Promise<void>, undoKey = "Control+z") {
    const { page, host } = planner;
    const before = await allRows(host);
    await change();
    let after: Row[] = before;
    await expect.poll(async () => (after = await allRows(host))).not.toEqual(before);
    await page.keyboard.press(undoKey);
    await expect.poll(() => allRows(host)).toEqual(before);
    await page.keyboard.press("Control+y");
    await expect.poll(() => allRows(host)).toEqual(after);
    await page.keyboard.press("Control+Shift+z");
    await page.keyboard.press("Control+z");
    await expect.poll(() => allRows(host)).toEqual(before);
    await page.keyboard.press("Control+Shift+Z");
    await expect.poll(() => allRows(host)).toEqual(after);
  }

  it("of an add", async () => {
    const { page } = planner;
    await roundTrip(async () => {
      await page.click("#fab");
      await page.keyboard.type("新的");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator("#task-input").count()).toBe(0);
    });
  });

  it("of a tick", async () => {
    const { page } = planner;
    await roundTrip(() => taskRow(page, "today", "乙").locator(".circle").click());
  });

  it("of a rename", async () => {
    const { page } = planner;
    await roundTrip(async () => {
      await taskRow(page, "today", "甲").click({ button: "right" });
      await page.click("[data-ctx-action='edit']");
      await page.fill(".edit-input", "改过的甲");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
    });
  });

  it("of a delete", async () => {
    const { page } = planner;
    await roundTrip(async () => {
      await taskRow(page, "today", "丙").click({ button: "right" });
      await page.click("[data-ctx-action='delete']");
    });
  });

  it("of a move to a day", async () => {
    const { page } = planner;
    await roundTrip(async () => {
      await showTab(page, "inbox");
      await taskRow(page, "inbox", "待定一").click();
      await page.click(`[data-picker-day="${dayKey(2026, 3, 20)}"]`);
      await expect.poll(() => page.locator(".date-picker").count()).toBe(0);
      await page.mouse.click(5, 700);
    });
  });

  it("after a full render and after a tab switch", async () => {
    const { page, host } = planner;
    const id = await idOf(host, "甲");
    const before = await wholeRow(host, id);
    await taskRow(page, "today", "甲").locator(".circle").click();
    await expect.poll(async () => (await wholeRow(host, id))?.completed).toBe(1);
    await showTab(page, "month");
    await page.click("[data-mdelta='1']");
    await expect.poll(async () => (await titleLines(page))[0]).toBe("4月");
    await showTab(page, "inbox");
    await page.mouse.click(5, 700);
    await page.keyboard.press("Control+z");
    await expect.poll(() => wholeRow(host, id)).toEqual(before);
    await showTab(page, "today");
    await expect.poll(() => page.locator(".task-row .circle.done").count()).toBe(0);
  });

  it("leaves the roll-over alone: undoing a tick keeps the day the task has since moved to", async () => {
    const { page, host } = planner;
    const id = await idOf(host, "乙");
    const traffic = watchBridge(page);
    await taskRow(page, "today", "乙").locator(".circle").click();
    await expect.poll(async () => (await wholeRow(host, id))?.completed).toBe(1);
    // The tick is done: written, remembered for undo, and read back (the circle alone shows
    // before the write).
    await traffic.quiet();
    expect(await taskRow(page, "today", "乙").locator(".circle.done").count()).toBe(1);
    // The day's roll-over has meanwhile moved the task on (not a user action).
    await exec(host, "UPDATE tasks SET date = ? WHERE id = ?", [TODAY + 1, id]);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await wholeRow(host, id))?.completed).toBe(0);
    expect((await wholeRow(host, id))?.date).toBe(TODAY + 1);
  });
});

describe("the delete notice", () => {
  beforeEach(async () => {
    await reseed(planner);
  });

  it("says what was deleted, takes it back with 撤销, and never covers the floating button", async () => {
    const { page, host } = planner;
    const id = await idOf(host, "甲");
    const before = await wholeRow(host, id);
    await taskRow(page, "today", "甲").click({ button: "right" });
    await page.click("[data-ctx-action='delete']");
    await expect.poll(() => page.locator(".notice").count()).toBe(1);
    expect(await page.textContent(".notice-text")).toBe("已删除「甲」");
    expect(await page.textContent(".notice-undo")).toBe("撤销");
    const notice = await page.locator(".notice").boundingBox();
    const fab = await page.locator("#fab").boundingBox();
    expect(notice && fab && notice.x + notice.width <= fab.x).toBe(true);
    // A full render leaves it standing.
    await showTab(page, "month");
    await page.click("[data-mdelta='1']");
    expect(await page.locator(".notice").count()).toBe(1);
    await page.click(".notice-undo");
    await expect.poll(() => wholeRow(host, id)).toEqual(before);
    expect(await page.locator(".notice").count()).toBe(0);
    await showTab(page, "today");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["甲", "乙", "丙"]);
  });

  it("goes after about five seconds, or with the next change", async () => {
    const { page } = planner;
    await taskRow(page, "today", "甲").click({ button: "right" });
    await page.click("[data-ctx-action='delete']");
    await expect.poll(() => page.locator(".notice").count()).toBe(1);
    await page.clock.runFor(4_000);
    expect(await page.locator(".notice").count()).toBe(1);
    await page.clock.runFor(1_500);
    expect(await page.locator(".notice").count()).toBe(0);

    await taskRow(page, "today", "乙").click({ button: "right" });
    await page.click("[data-ctx-action='delete']");
    await expect.poll(() => page.locator(".notice").count()).toBe(1);
    await taskRow(page, "today", "丙").locator(".circle").click();
    await expect.poll(() => page.locator(".notice").count()).toBe(0);
  });

  it("and the highlight take the theme's own colours in all four themes", async () => {
    const { page } = planner;
    await taskRow(page, "today", "甲").click({ button: "right" });
    await page.click("[data-ctx-action='delete']");
    await expect.poll(() => rowTitles(page, "today")).toEqual(["乙", "丙"]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => highlightedTitle(page)).toBe("乙");
    for (const theme of ["DeepGray", "FrostWhite", "DarkGreen", "WarmSand"]) {
      const colours = await page.evaluate((name) => {
        document.documentElement.setAttribute("data-theme", name);
        const vars = getComputedStyle(document.documentElement);
        const probe = (value: string) => {
          const el = document.createElement("i");
          el.style.color = value;
          document.body.append(el);
          const colour = getComputedStyle(el).color;
          el.remove();
          return colour;
        };
        const row = document.querySelector(".task-row.hl") as HTMLElement;
        const notice = document.querySelector(".notice") as HTMLElement;
        // The colours as declared, not part way through their fade.
        row.style.transition = "none";
        return {
          row: getComputedStyle(row).backgroundColor,
          accentSoft: probe(vars.getPropertyValue("--accent-soft")),
          notice: getComputedStyle(notice).backgroundColor,
          menuBg: probe(vars.getPropertyValue("--menu-bg")),
          button: getComputedStyle(notice.querySelector("button") as HTMLElement).backgroundColor,
          accent: probe(vars.getPropertyValue("--accent")),
        };
      }, theme);
      expect(colours.row, theme).toBe(colours.accentSoft);
      expect(colours.notice, theme).toBe(colours.menuBg);
      expect(colours.button, theme).toBe(colours.accent);
    }
  });
});
