// The header menu and its theme submenu, Escape, themes and autostart driven from both sides,
// the hide button, right-clicks that open no menu, and dragging the window by its title row.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import {
  commandsOf,
  dayKey,
  isSameContent,
  markContent,
  seedTasks,
  storedSetting,
  storedTask,
  taskRow,
  watchBridge,
} from "./plan";

const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

const MAIN = "[data-menu-main]";
const SUB = "[data-menu-sub]";

async function menus(page: Page): Promise<[boolean, boolean]> {
  return page.evaluate(
    ([main, sub]) => [
      document.querySelector(main)?.classList.contains("open") ?? false,
      document.querySelector(sub)?.classList.contains("open") ?? false,
    ],
    [MAIN, SUB],
  ) as Promise<[boolean, boolean]>;
}

function checks(page: Page): Promise<Record<string, string>> {
  return page.$$eval("[data-menu-action]", (items) =>
    Object.fromEntries(
      items
        .filter((i) => i.querySelector(".check"))
        .map((i) => [
          i.getAttribute("data-theme") ?? i.getAttribute("data-menu-action"),
          i.querySelector(".check")?.textContent ?? "",
        ]),
    ),
  );
}

async function openMenu(page: Page): Promise<void> {
  await page.click(".menu-btn");
  await expect.poll(() => menus(page)).toEqual([true, false]);
}

describe("the header menu", () => {
  let planner: Planner;
  let ids: string[] = [];

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: async (host) => {
        ids = await seedTasks(host, [
          { title: "一件事", date: TODAY },
          { title: "一个想法", date: null },
        ]);
      },
    });
  });
  afterAll(async () => {
    await planner?.close();
  });
  beforeEach(async () => {
    await planner.page.reload();
    await planner.page.waitForSelector(".task-row");
  });

  it("opens and closes in place, with the submenu through 主题, and reopens without the submenu", async () => {
    const { page } = planner;
    await markContent(page);
    expect(await menus(page)).toEqual([false, false]);
    await openMenu(page);
    await page.click('[data-menu-action="theme-submenu"]');
    expect(await menus(page)).toEqual([true, true]);
    await page.click('[data-menu-action="theme-submenu"]');
    expect(await menus(page)).toEqual([true, false]);
    await page.click('[data-menu-action="theme-submenu"]');
    expect(await menus(page)).toEqual([true, true]);
    await page.click(".menu-btn");
    expect(await menus(page)).toEqual([false, false]);
    await openMenu(page);
    expect(await isSameContent(page)).toBe(true);
  });

  it("closes on a click outside its items, and that click does nothing else", async () => {
    const { page, host } = planner;
    await openMenu(page);
    await page.click("#fab");
    expect(await menus(page)).toEqual([false, false]);
    expect(await page.locator("#task-input").count()).toBe(0);

    // The open menus cover most of the row; its left end stays clear.
    await openMenu(page);
    await taskRow(page, "today", "一件事").click({ position: { x: 20, y: 20 } });
    expect(await menus(page)).toEqual([false, false]);
    const traffic = watchBridge(page);
    await traffic.quiet();
    expect((await storedTask(host, ids[0]))?.completed).toBe(0);

    await openMenu(page);
    await page.click('[data-menu-action="theme-submenu"]');
    await page.click(".menu-sep");
    expect(await menus(page)).toEqual([false, false]);

    await openMenu(page);
    await page.click(MAIN, { position: { x: 2, y: 2 } });
    expect(await menus(page)).toEqual([false, false]);
    expect(traffic.calls).toEqual([]);
  });

  it("closes on Escape wherever the focus is, and the Escape does nothing else", async () => {
    const { page } = planner;
    await openMenu(page);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Escape");
    expect(await menus(page)).toEqual([false, false]);

    await page.click("#fab");
    await page.locator("#task-input").pressSequentially("留着");
    await openMenu(page);
    await page.keyboard.press("Escape");
    expect(await menus(page)).toEqual([false, false]);
    expect(await page.inputValue("#task-input")).toBe("留着");
  });

  it("is cleared by a full render, so the next click is not spent closing it", async () => {
    const { page } = planner;
    await openMenu(page);
    await taskRow(page, "today", "一件事").click({ button: "right", position: { x: 20, y: 20 } });
    await page.waitForSelector(".context-menu");
    expect(await menus(page)).toEqual([false, false]);
    await page.click('[data-ctx-action="edit"]');
    await page.waitForSelector(".edit-input");
    await page.press(`section[data-page="today"] .edit-input`, "Escape");
    // The refresh that ends the edit rebuilds the menus closed; open the menu after it.
    await page.waitForSelector(".edit-input", { state: "detached" });
    await openMenu(page);
  });

  it("sends a chosen theme to the host and applies it only when theme-changed arrives", async () => {
    const { page, host } = planner;
    const traffic = watchBridge(page);
    await openMenu(page);
    await page.click('[data-menu-action="theme-submenu"]');
    const themeRightAfterClick = await page.evaluate(() => {
      (
        document.querySelector('[data-menu-action="set-theme"][data-theme="WarmSand"]') as HTMLElement
      ).click();
      return document.documentElement.dataset.theme;
    });
    expect(themeRightAfterClick).toBe("DeepGray");
    expect(await menus(page)).toEqual([false, false]);
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe("WarmSand");
    await expect
      .poll(() => checks(page))
      .toEqual({
        autostart: "",
        DeepGray: "",
        FrostWhite: "",
        DarkGreen: "",
        WarmSand: "✓",
      });
    expect(traffic.calls.filter((c) => c.op === "invoke")).toEqual([
      { op: "invoke", args: { cmd: "set_theme_cmd", args: { theme: "WarmSand" } } },
    ]);
    expect(readFileSync(join(host.configDir, "theme.txt"), "utf8").trim()).toBe("WarmSand");
    await expect.poll(() => storedSetting(host, "theme")).toBe("WarmSand");
  });

  it("moves the theme check mark at once when the tray picks a theme, the submenu staying open", async () => {
    const { page, host } = planner;
    await openMenu(page);
    await page.click('[data-menu-action="theme-submenu"]');
    await markContent(page);
    await host.tray({ action: "menu", id: "theme:DarkGreen" });
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe("DarkGreen");
    await expect.poll(async () => (await checks(page)).DarkGreen).toBe("✓");
    const { autostart: _autostart, ...themes } = await checks(page);
    expect(themes).toEqual({ DeepGray: "", FrostWhite: "", DarkGreen: "✓", WarmSand: "" });
    expect(await menus(page)).toEqual([true, true]);
    expect(await isSameContent(page)).toBe(true);
  });

  it("switches start-with-the-system and follows the host's state while the menu stays open", async () => {
    const { page, host } = planner;
    await openMenu(page);
    const check = () => page.textContent('[data-menu-action="autostart"] .check');
    expect(await check()).toBe("");
    await page.click('[data-menu-action="autostart"]');
    await expect.poll(check).toBe("✓");
    expect((await host.state()).autostart).toBe(true);
    expect(await menus(page)).toEqual([true, false]);
    await page.click('[data-menu-action="autostart"]');
    await expect.poll(check).toBe("");
    expect((await host.state()).autostart).toBe(false);

    await host.tray({ action: "menu", id: "autostart" });
    await expect.poll(check).toBe("✓");
    expect(await menus(page)).toEqual([true, false]);
    await host.tray({ action: "menu", id: "autostart" });
    await expect.poll(check).toBe("");
  });

  it("closes on 导出计划 and on the community entry, each doing its work", async () => {
    const { page, host } = planner;
    const before = await host.state();
    await host.nextDialog(null);
    await openMenu(page);
    await page.click('[data-menu-action="export"]');
    expect(await menus(page)).toEqual([false, false]);
    await expect.poll(async () => (await host.state()).dialogs).toBe(before.dialogs + 1);

    await openMenu(page);
    expect(await page.textContent('[data-menu-action="community"]')).toBe(
      "和 1000+ 小伙伴一起发现好用的免费工具",
    );
    await page.click('[data-menu-action="community"]');
    expect(await menus(page)).toEqual([false, false]);
    await expect.poll(async () => (await host.state()).communityOpened).toBe(before.communityOpened + 1);
  });
});

describe("Escape outside the header menu", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: (host) => seedTasks(host, [{ title: "一件事", date: TODAY }]).then(() => undefined),
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("closes the input row and cancels an edit but leaves the context menu open", async () => {
    const { page } = planner;
    await page.click("#fab");
    await page.locator("#task-input").pressSequentially("草稿");
    await page.press("#task-input", "Escape");
    await expect.poll(() => page.locator("#task-input").count()).toBe(0);
    await page.click("#fab");
    expect(await page.inputValue("#task-input")).toBe("");
    await page.press("#task-input", "Escape");

    await taskRow(page, "today", "一件事").click({ button: "right" });
    await page.click('[data-ctx-action="edit"]');
    const edit = 'section[data-page="today"] .edit-input';
    await page.locator(edit).pressSequentially("改");
    await page.press(edit, "Escape");
    await expect.poll(() => page.locator(".edit-input").count()).toBe(0);
    expect(await taskRow(page, "today", "一件事").count()).toBe(1);

    await taskRow(page, "today", "一件事").click({ button: "right" });
    await page.keyboard.press("Escape");
    expect(await page.locator(".context-menu").count()).toBe(1);
    await page.click(".context-menu-overlay", { position: { x: 3, y: 3 } });
    await expect.poll(() => page.locator(".context-menu").count()).toBe(0);
  });
});

describe("the window's own controls", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: (host) => seedTasks(host, [{ title: "一件事", date: TODAY }]).then(() => undefined),
    });
    await planner.page.evaluate(() => {
      // Bubbles up after the page's own handler on the root.
      document.addEventListener("contextmenu", (e) => {
        (window as unknown as { lastMenuPrevented: boolean }).lastMenuPrevented = e.defaultPrevented;
      });
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  async function rightClickAt(
    page: Page,
    x: number,
    y: number,
  ): Promise<{ prevented: boolean; menus: number }> {
    await page.mouse.click(x, y, { button: "right" });
    return page.evaluate(() => ({
      prevented: (window as unknown as { lastMenuPrevented: boolean }).lastMenuPrevented,
      menus: document.querySelectorAll(".context-menu").length,
    }));
  }

  async function centre(page: Page, selector: string): Promise<[number, number]> {
    const box = await page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`${selector} is not shown`);
    return [box.x + box.width / 2, box.y + box.height / 2];
  }

  it("opens no menu on a right-click outside task rows, and leaves text fields their own menu", async () => {
    const { page } = planner;
    await page.click("#fab");
    const cases: [string, () => Promise<[number, number]>, boolean][] = [
      ["the title row", () => centre(page, "#titles"), true],
      ["the input row's circle", () => centre(page, ".input-row .circle"), true],
      [
        "an empty part of the page",
        async () => {
          const box = await page.locator('section[data-page="today"]').boundingBox();
          if (!box) throw new Error("no page");
          return [box.x + box.width / 2, box.y + box.height - 30];
        },
        true,
      ],
      ["the new-task text field", () => centre(page, "#task-input"), false],
    ];
    for (const [name, where, prevented] of cases) {
      const [x, y] = await where();
      expect(await rightClickAt(page, x, y), name).toEqual({ prevented, menus: 0 });
    }
    await page.press("#task-input", "Escape");
  });

  it("drags the window from the title row with the primary button only", async () => {
    const { page } = planner;
    const header = await page.locator(".title-row").boundingBox();
    const menuButton = await page.locator(".menu-btn").boundingBox();
    if (!header || !menuButton) throw new Error("no title row");
    const spots: [string, number, number, "left" | "right" | "middle", boolean][] = [
      ["the title text", ...(await centre(page, "#titles .t1")), "left", true],
      ["the row left of the menu button", menuButton.x - 6, header.y + header.height / 2, "left", true],
      ["the title text, secondary button", ...(await centre(page, "#titles .t1")), "right", false],
      ["the title text, middle button", ...(await centre(page, "#titles .t1")), "middle", false],
      [
        "the menu button",
        menuButton.x + menuButton.width / 2,
        menuButton.y + menuButton.height / 2,
        "left",
        false,
      ],
    ];
    for (const [name, x, y, button, drags] of spots) {
      const traffic = watchBridge(page);
      await page.mouse.move(x, y);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
      await traffic.quiet();
      expect(
        traffic.calls.some((c) => c.op === "window.startDragging"),
        name,
      ).toBe(drags);
      await page.keyboard.press("Escape");
    }
  });

  it("hides the window with the hide button", async () => {
    const { page, host } = planner;
    expect((await host.state()).window.visible).toBe(true);
    const traffic = watchBridge(page);
    await page.click(".hide-btn");
    await expect.poll(async () => (await host.state()).window.visible).toBe(false);
    expect(traffic.calls.map((c) => c.op)).toContain("window.hide");
    expect(commandsOf(traffic.calls)).toEqual([]);
  });
});
