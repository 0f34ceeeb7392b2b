// "导入计划" in Chromium against the devhost: the menu's place, the file chosen in the (test
// control's) open dialog imported with the notice saying what came of it, the export brought back
// into the plan it came from adding nothing, a file that is no plan refused with its reason, a
// cancelled dialog doing nothing, and a `zefko --import` of a running instance showing at once.
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, type SeedTask, seedTasks, selectRows, showTab, watchBridge } from "./plan";

// Monday 14 December 2026, 09:05.
const NOW = new Date(2026, 11, 14, 9, 5, 0);
const TODAY = dayKey(2026, 12, 14);

const SEED: SeedTask[] = [
  { title: "晨跑", date: TODAY, completed: true },
  { title: "写周报", date: TODAY },
  { title: "学吉他", date: null },
];

let planner: Planner;
let folder = "";

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "zefko-import-"));
  planner = await openPlanner({ now: NOW, seed: (host) => seedTasks(host, SEED).then(() => undefined) });
});
afterAll(async () => {
  await planner?.close();
  rmSync(folder, { recursive: true, force: true });
});

async function importFromMenu(path: string | null): Promise<void> {
  await planner.host.nextOpenDialog(path);
  await planner.page.click("[data-menu-btn]");
  await planner.page.click('[data-menu-action="import"]');
}

function noticeText(): Promise<string | null> {
  return planner.page.evaluate(() => document.querySelector(".notice-text")?.textContent ?? null);
}

async function count(): Promise<number> {
  return (await selectRows<{ n: number }>(planner.host, "SELECT COUNT(*) AS n FROM tasks"))[0].n;
}

describe("导入计划", () => {
  it("sits right below 导出计划 in the header menu", async () => {
    const items = await planner.page.$$eval("[data-menu-main] > *", (els) =>
      els.map((el) => el.getAttribute("data-menu-action") ?? el.className),
    );
    expect(items).toEqual([
      "theme-submenu",
      "autostart",
      "export",
      "import",
      "sync",
      "menu-sep",
      "community",
    ]);
  });

  it("adds the chosen file's tasks, says how many, and shows them at once", async () => {
    const file = join(folder, "list.md");
    writeFileSync(
      file,
      "\ufeff# 购物\r\n- [ ] 买牛奶\r\n* [x] 取快递\r\n## 2026-12-14\r\n- 写周报\r\n- 给妈妈打电话\r\n",
    );
    const before = await count();
    await importFromMenu(file);
    await expect.poll(noticeText).toBe("已导入 3 个任务，1 个已存在");
    expect(await count()).toBe(before + 3);
    await expect.poll(() => rowTitles(planner.page, "today")).toEqual(["晨跑", "写周报", "给妈妈打电话"]);
    await showTab(planner.page, "inbox");
    await expect.poll(() => rowTitles(planner.page, "inbox")).toEqual(["学吉他", "买牛奶", "取快递"]);
    await showTab(planner.page, "today");
    expect((await planner.host.state()).openDialogs).toBeGreaterThan(0);
  });

  it("adds nothing when the plan's own export comes back in", async () => {
    const file = join(folder, "export.md");
    await planner.host.nextDialog(file);
    await planner.page.click("[data-menu-btn]");
    await planner.page.click('[data-menu-action="export"]');
    await expect.poll(() => existsSync(file)).toBe(true);
    const before = await count();
    await importFromMenu(file);
    await expect.poll(noticeText).toBe(`已导入 0 个任务，${before} 个已存在`);
    expect(await count()).toBe(before);
  });

  it.each([
    [
      "not UTF-8",
      Buffer.from([0x2d, 0x20, 0x5b, 0x20, 0x5d, 0x20, 0xe9, 0x0a]),
      "导入失败：文件不是 UTF-8 文本",
    ],
    [
      "without a task line",
      Buffer.from("# 笔记\n\n随便写写。\n"),
      "导入失败：文件里没有任务行（如“- [ ] 标题”）",
    ],
    [
      "a title over 1,000 characters",
      Buffer.from(`- [ ] 好\n- [ ] ${"长".repeat(1001)}\n`),
      "导入失败：第 2 行的标题超过 1000 个字符",
    ],
  ])("refuses a file %s with the reason and changes nothing", async (_what, bytes, message) => {
    const file = join(folder, "bad.md");
    writeFileSync(file, bytes);
    const before = await count();
    await importFromMenu(file);
    await expect.poll(noticeText).toBe(message);
    expect(await count()).toBe(before);
    expect(planner.consoleMessages.filter((m) => m.includes("importFromMenu failed"))).toEqual([]);
  });

  it("does nothing when the dialog is cancelled", async () => {
    const traffic = watchBridge(planner.page);
    await importFromMenu(null);
    await traffic.quiet();
    expect(traffic.calls.map((call) => call.op)).toEqual(["dialog.open"]);
    expect(await planner.page.getAttribute("[data-menu-main]", "class")).not.toContain("open");
  });

  it("shows what zefko --import added through the running instance at once", async () => {
    const file = join(folder, "outside.md");
    writeFileSync(file, "## 2026-12-14\n- [ ] 从命令行来\n");
    const answer = await planner.host.hostAction({ action: "import", path: file });
    expect(answer).toEqual({ ok: true });
    await expect.poll(() => rowTitles(planner.page, "today")).toContain("从命令行来");
  });
});
