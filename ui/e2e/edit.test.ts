// The context menu of a task row, editing a title in place and deleting.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import {
  dayKey,
  exec,
  markContent,
  rowTitles,
  seedTasks,
  showTab,
  storedTask,
  taskRow,
  waitForRender,
  watchBridge,
} from "./plan";

const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);
const MARKUP_TITLE = `<b>粗</b> & "引号" 'x'`;

const EDIT = 'section[data-page="today"] .edit-input';

async function startEditing(page: Page, title: string): Promise<void> {
  await taskRow(page, "today", title).locator(".title").click({ button: "right" });
  await page.click('[data-ctx-action="edit"]');
  await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe("edit-input");
}

describe("the context menu", () => {
  let planner: Planner;
  let ids: string[] = [];

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        ids = await seedTasks(host, [
          { title: "第一件", date: TODAY },
          { title: "第二件", date: TODAY },
          { title: "要删的", date: TODAY },
          { title: "待定要删的", date: null },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("opens at the pointer, even near the window's edge, and closes on its overlay", async () => {
    const { page } = planner;
    for (const [dx, dy] of [
      [20, 8],
      [360, 10],
    ]) {
      const box = await taskRow(page, "today", "第一件").boundingBox();
      if (!box) throw new Error("no row");
      const x = Math.round(box.x + Math.min(dx, box.width - 2));
      const y = Math.round(box.y + dy);
      await page.mouse.click(x, y, { button: "right" });
      expect(await page.$eval(".context-menu", (m) => [m.style.left, m.style.top])).toEqual([
        `${x}px`,
        `${y}px`,
      ]);
      expect(
        await page.$$eval(".context-menu li", (l) => l.map((i) => [i.textContent, i.className])),
      ).toEqual([
        ["编辑", ""],
        ["删除", "danger"],
      ]);
      await page.mouse.click(3, 700);
      await expect.poll(() => page.locator(".context-menu, .context-menu-overlay").count()).toBe(0);
    }
    expect(await storedTask(planner.host, ids[0])).toMatchObject({ title: "第一件", completed: 0 });
  });

  it("deletes at once with 删除", async () => {
    const { page, host } = planner;
    await taskRow(page, "today", "要删的").click({ button: "right" });
    await page.click('[data-ctx-action="delete"]');
    await expect.poll(() => rowTitles(page, "today")).toEqual(["第一件", "第二件"]);
    expect(await storedTask(host, ids[2])).toBeUndefined();
    expect(await page.locator(".context-menu").count()).toBe(0);

    await showTab(page, "inbox");
    await taskRow(page, "inbox", "待定要删的").click({ button: "right" });
    await page.click('[data-ctx-action="delete"]');
    await expect.poll(() => rowTitles(page, "inbox")).toEqual([]);
    expect(await storedTask(host, ids[3])).toBeUndefined();
    await showTab(page, "today");
  });
});

describe("editing a title", () => {
  let planner: Planner;
  let ids: string[] = [];

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        ids = await seedTasks(host, [
          { title: "甲", date: TODAY },
          { title: "乙", date: TODAY },
          { title: MARKUP_TITLE, date: TODAY },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  const stored = (i: number) => storedTask(planner.host, ids[i]);

  beforeEach(async () => {
    // Each case starts from the seeded list: original titles, nothing ticked, no edit.
    const titles = ["甲", "乙", MARKUP_TITLE];
    for (const [i, id] of ids.entries()) {
      await exec(planner.host, "UPDATE tasks SET title = ?, completed = 0 WHERE id = ?", [titles[i], id]);
    }
    await planner.page.reload();
    await planner.page.waitForSelector(".task-row");
  });

  it("begins with the title in a focused input, caret at the end, and the fab saying 保存", async () => {
    const { page } = planner;
    await startEditing(page, "甲");
    const input = await page.$eval(EDIT, (i) => {
      const el = i as HTMLInputElement;
      return [el.value, el.selectionStart, el.selectionEnd];
    });
    expect(input).toEqual(["甲", 1, 1]);
    expect(await page.getAttribute("#fab", "aria-label")).toBe("保存");
    expect(await page.locator('#fab path[d^="M9 16.17"]').count()).toBe(1);
    // The hidden pages are not built, so no second input can take the focus or the typing.
    expect(await page.locator(".edit-input").count()).toBe(1);
    await page.press(EDIT, "Escape");
    await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
  });

  it.each<[string, number, string, "Enter" | "Escape", string]>([
    ["Enter saves the trimmed text", 0, " 改过\u3000", "Enter", "甲 改过"],
    ["Escape cancels", 1, "不算", "Escape", "乙"],
  ])("%s", async (_name, i, typed, key, expected) => {
    const { page } = planner;
    await startEditing(page, i === 0 ? "甲" : "乙");
    await page.locator(EDIT).pressSequentially(typed);
    await page.press(EDIT, key);
    await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
    await expect.poll(async () => (await stored(i))?.title).toBe(expected);
    await expect.poll(() => rowTitles(page, "today")).toContain(expected);
    expect(await page.getAttribute("#fab", "aria-label")).toBe("添加");
  });

  it("keeps the title when the text is left blank", async () => {
    const { page } = planner;
    await startEditing(page, "乙");
    await page.fill(EDIT, " \u3000 ");
    const traffic = watchBridge(page);
    await markContent(page);
    await page.press(EDIT, "Enter");
    await waitForRender(page);
    await traffic.quiet();
    expect(traffic.calls.some((c) => String(c.args.query ?? "").startsWith("UPDATE tasks SET title"))).toBe(
      false,
    );
    expect((await stored(1))?.title).toBe("乙");
    expect(await rowTitles(page, "today")).toContain("乙");
  });

  it("saves through the floating button without opening the input row", async () => {
    const { page } = planner;
    await startEditing(page, "甲");
    await page.fill(EDIT, "甲二");
    await page.click("#fab");
    await expect.poll(async () => (await stored(0))?.title).toBe("甲二");
    await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
    expect(await page.locator("#task-input").count()).toBe(0);
  });

  it("saves on a press elsewhere, then acts on it: another row is ticked", async () => {
    const { page } = planner;
    await startEditing(page, "甲");
    await page.fill(EDIT, "甲三");
    await taskRow(page, "today", "乙").locator(".title").click();
    await expect.poll(async () => (await stored(0))?.title).toBe("甲三");
    await expect.poll(async () => (await stored(1))?.completed).toBe(1);
    expect((await stored(0))?.completed).toBe(0);
  });

  it("saves on a press on the edited row's own circle, then ticks that row", async () => {
    const { page } = planner;
    await startEditing(page, "乙");
    await page.fill(EDIT, "乙二");
    await page.locator(`section[data-page="today"] .task-row[data-id="${ids[1]}"] .circle`).click();
    await expect.poll(async () => (await stored(1))?.title).toBe("乙二");
    await expect.poll(async () => (await stored(1))?.completed).toBe(1);
  });

  it("neither ticks nor ends the edit on a click into the edit input", async () => {
    const { page } = planner;
    await startEditing(page, "甲");
    const traffic = watchBridge(page);
    await page.click(EDIT, { position: { x: 2, y: 5 } });
    await traffic.quiet();
    expect(traffic.calls).toEqual([]);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("edit-input");
    expect((await stored(0))?.completed).toBe(0);
    await page.press(EDIT, "Escape");
  });

  it("keeps markup characters literal in the row, in the edit input and in the saved title", async () => {
    const { page } = planner;
    expect(await rowTitles(page, "today")).toContain(MARKUP_TITLE);
    expect(await page.locator('section[data-page="today"] .title b').count()).toBe(0);
    await startEditing(page, MARKUP_TITLE);
    expect(await page.inputValue(EDIT)).toBe(MARKUP_TITLE);
    await page.locator(EDIT).pressSequentially(" <i>");
    await page.press(EDIT, "Enter");
    await expect.poll(async () => (await stored(2))?.title).toBe(`${MARKUP_TITLE} <i>`);
    await expect.poll(() => rowTitles(page, "today")).toContain(`${MARKUP_TITLE} <i>`);
    expect(await page.locator("#app i:not(.tab-underline):not(.mdot)").count()).toBe(0);
  });
});
