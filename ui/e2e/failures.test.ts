// A store call that fails in the middle of a user's action: the failure is logged with the
// action's name, the page shows what the database holds, and the next action works. The devhost
// makes the next write fail as a disk refusing writes would.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, storedTasks, taskRow, watchBridge } from "./plan";

const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

/** The today page as the database has it: titles in order, and which rows are ticked. */
async function storedToday(planner: Planner): Promise<[string, boolean][]> {
  const tasks = (await storedTasks(planner.host)).filter((t) => t.date === TODAY);
  tasks.sort((a, b) => a.orderIndex - b.orderIndex);
  return tasks.map((t) => [t.title, t.completed === 1]);
}

async function shownToday(page: Page): Promise<[string, boolean][]> {
  return page.$$eval('section[data-page="today"] .task-row:not(.input-row)', (rows) =>
    rows.map((row) => [
      row.querySelector(".title")?.textContent ?? `(editing) ${row.querySelector("input")?.value}`,
      row.querySelector(".circle.done") !== null,
    ]),
  );
}

interface FailureCase {
  name: string;
  /** The action's name as the log gives it. */
  action: string;
  /** Steps up to just before the write that will fail. */
  prepare(page: Page): Promise<void>;
  /** The step whose write fails. */
  act(page: Page): Promise<void>;
  /** Whether the failure closed what `prepare` opened, so that a second try starts over. */
  closes: boolean;
  /** What else the screen keeps after the failure. */
  kept?(page: Page): Promise<void>;
}

/** A planner opened on Wednesday with these tasks today, for the tests of the enclosing block. */
function plannerWithToday(titles: string[]): () => Planner {
  let planner: Planner | undefined;
  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        await seedTasks(
          host,
          titles.map((title) => ({ title, date: TODAY })),
        );
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });
  return () => {
    if (!planner) throw new Error("the planner did not open");
    return planner;
  };
}

/** Runs the cases one after the other on one page, each failing once and then going through. */
/** Longer than the half second after which the window's place is saved. */
const GEOMETRY_SAVE_QUIET_MS = 700;

function failThenSucceed(getPlanner: () => Planner, cases: FailureCase[]): void {
  for (const c of cases) {
    it(`${c.name}, and the page goes on working`, async () => {
      const planner = getPlanner();
      const { page, host } = planner;
      const before = await storedToday(planner);
      await c.prepare(page);
      // The window's place is saved half a second after its last move or resize (the start-up's
      // placement among them): the failure is for the write of the action, not for that save.
      await watchBridge(page).quiet(GEOMETRY_SAVE_QUIET_MS);
      await host.failSqlWrites(1);
      await c.act(page);

      const logged = `${c.action} failed: disk I/O error`;
      await expect.poll(() => planner.consoleMessages.some((m) => m.startsWith(logged))).toBe(true);
      expect(await storedToday(planner)).toEqual(before);
      await expect.poll(() => shownToday(page)).toEqual(before);
      expect(planner.consoleMessages.filter((m) => m.startsWith("pageerror"))).toEqual([]);

      await c.kept?.(page);

      // The next try goes through: nothing is stuck half-way.
      if (c.closes) await c.prepare(page);
      await c.act(page);
      await expect
        .poll(async () => JSON.stringify(await storedToday(planner)))
        .not.toBe(JSON.stringify(before));
      await expect.poll(() => shownToday(page)).toEqual(await storedToday(planner));
    });
  }
}

const cases: FailureCase[] = [
  {
    name: "a rename ends the edit and shows the stored title",
    action: "endEdit",
    async prepare(page) {
      await taskRow(page, "today", "买牛奶").locator(".title").click({ button: "right" });
      await page.click('[data-ctx-action="edit"]');
      await page.fill('section[data-page="today"] .edit-input', "买豆浆");
    },
    act: (page) => page.press('section[data-page="today"] .edit-input', "Enter"),
    closes: true,
  },
  {
    name: "a tick leaves the task as stored",
    action: "toggleTask",
    async prepare() {},
    act: (page) => taskRow(page, "today", "写周报").click(),
    closes: false,
  },
  {
    name: "an add keeps the typed text in the open input row",
    action: "pressFab",
    async prepare(page) {
      await page.click("#fab");
      await page.fill("#task-input", "交电费");
    },
    act: (page) => page.press("#task-input", "Enter"),
    closes: false,
    async kept(page) {
      expect(await page.inputValue("#task-input")).toBe("交电费");
    },
  },
  {
    name: "a delete from the context menu keeps the row",
    action: "contextMenuChoice",
    async prepare(page) {
      await taskRow(page, "today", "扔垃圾").click({ button: "right" });
    },
    act: (page) => page.click('[data-ctx-action="delete"]'),
    closes: true,
  },
];

describe("a failing write", () => {
  const planner = plannerWithToday(["买牛奶", "写周报", "扔垃圾"]);

  failThenSucceed(planner, cases);

  it("added, renamed, ticked and deleted exactly once in the end", async () => {
    expect(await rowTitles(planner().page, "today")).toEqual(["买豆浆", "写周报", "交电费"]);
    expect(await storedToday(planner())).toEqual([
      ["买豆浆", false],
      ["写周报", true],
      ["交电费", false],
    ]);
  });
});

/** Puts the focus back on the page itself, where the keys act; the press also ends a highlight. */
async function focusPage(page: Page): Promise<void> {
  await page.mouse.click(5, 700);
}

function highlightedTitle(page: Page): Promise<string | null> {
  return page.evaluate(() => document.querySelector(".task-row.hl .title")?.textContent ?? null);
}

const keyCases: FailureCase[] = [
  {
    name: "Space on the highlighted row leaves the task as stored",
    action: "tickHighlighted",
    async prepare(page) {
      await focusPage(page);
      await page.keyboard.press("Home");
    },
    act: (page) => page.keyboard.press("Space"),
    closes: false,
  },
  {
    name: "Delete on the highlighted row keeps the row and the highlight on it",
    action: "deleteHighlighted",
    async prepare(page) {
      await focusPage(page);
      await page.keyboard.press("End");
    },
    act: (page) => page.keyboard.press("Delete"),
    closes: false,
    async kept(page) {
      expect(await highlightedTitle(page)).toBe("丙");
      expect(await page.locator("#notice").count()).toBe(0);
    },
  },
  {
    name: "an undo of the delete leaves the task deleted and can be tried again",
    action: "undo",
    prepare: focusPage,
    act: (page) => page.keyboard.press("Control+z"),
    closes: false,
  },
  {
    name: "a redo of the delete leaves the task there and can be tried again",
    action: "redo",
    prepare: focusPage,
    act: (page) => page.keyboard.press("Control+y"),
    closes: false,
  },
];

describe("a failing write from the keyboard, an undo or a redo", () => {
  const planner = plannerWithToday(["甲", "乙", "丙"]);

  failThenSucceed(planner, keyCases);

  it("ticked and deleted exactly once, the delete taken back and done again once each", async () => {
    expect(await rowTitles(planner().page, "today")).toEqual(["甲", "乙"]);
    expect(await storedToday(planner())).toEqual([
      ["甲", true],
      ["乙", false],
    ]);
  });
});
