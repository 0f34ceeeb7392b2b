// The Markdown export end to end: the tray's export item or the header menu starts it, the
// devhost answers the save dialog as told, and the file on disk is compared byte for byte.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Devhost } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import { dayKey, type SeedTask, seedTasks } from "./plan";

// Monday 14 December 2026, 09:05 local time.
const NOW = new Date(2026, 11, 14, 9, 5, 0);

// Inserted out of order on purpose: the file follows the days and orderIndex, not insertion.
const TASKS: SeedTask[] = [
  { title: "看牙医", date: dayKey(2026, 12, 20), completed: false, orderIndex: 1 },
  { title: "买菜", date: dayKey(2026, 12, 14), completed: false, orderIndex: 2 },
  { title: "读完《三体》", date: null, completed: false, orderIndex: 1 },
  { title: "# 晨跑 [5km]", date: dayKey(2026, 12, 14), completed: true, orderIndex: 1 },
  { title: "写周报", date: dayKey(2026, 12, 10), completed: true, orderIndex: 1 },
  { title: "退订杂志", date: null, completed: true, orderIndex: 2 },
];

const EXPECTED = [
  "# Zefko — 计划导出",
  "导出时间：2026-12-14 09:05",
  "",
  "## 今日（12月14日 周一）",
  "- [x] # 晨跑 [5km]",
  "- [ ] 买菜",
  "",
  "## 2026年12月10日 周四",
  "- [x] 写周报",
  "",
  "## 2026年12月20日 周日",
  "- [ ] 看牙医",
  "",
  "## 待定",
  "- 读完《三体》",
  "- 退订杂志",
  "",
].join("\n");

async function seedPlan(host: Devhost): Promise<void> {
  await seedTasks(host, TASKS);
}

type Trigger = (planner: Planner) => Promise<void>;

const fromTray: Trigger = async ({ host }) => {
  await host.tray({ action: "menu", id: "export" });
};

const fromHeaderMenu: Trigger = async ({ page }) => {
  await page.click("[data-menu-btn]");
  await page.click('[data-menu-action="export"]');
};

let planner: Planner | undefined;
let folder = "";

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "zefko-export-"));
});

afterEach(async () => {
  await planner?.close();
  planner = undefined;
  rmSync(folder, { recursive: true, force: true });
});

async function open(): Promise<Planner> {
  planner = await openPlanner({ now: NOW, seed: seedPlan });
  // The export time line shows minutes: keep the page's clock at 09:05 however slow the run.
  await planner.page.clock.setFixedTime(NOW);
  return planner;
}

async function dialogsAnswered(host: Devhost): Promise<number> {
  return (await host.state()).dialogs;
}

function exportFailures(p: Planner): string[] {
  return p.consoleMessages.filter((message) => message.includes("export failed"));
}

describe("exporting the plan", () => {
  it.each<[string, Trigger]>([
    ["the tray's export item", fromTray],
    ["the header menu's 导出计划", fromHeaderMenu],
  ])("from %s writes the whole plan to the chosen path, byte for byte", async (_, trigger) => {
    const p = await open();
    const path = join(folder, "计划.md");
    await p.host.nextDialog(path);
    await trigger(p);
    await expect.poll(() => existsSync(path) && readFileSync(path).length).toBe(Buffer.byteLength(EXPECTED));
    expect(readFileSync(path).equals(Buffer.from(EXPECTED, "utf8"))).toBe(true);
    expect(exportFailures(p)).toEqual([]);
  });

  it("replaces the whole content of a file that is already there", async () => {
    const p = await open();
    const path = join(folder, "old.md");
    writeFileSync(path, `${"旧内容\r\n".repeat(500)}`);
    await p.host.nextDialog(path);
    await fromTray(p);
    await expect.poll(() => readFileSync(path).length).toBe(Buffer.byteLength(EXPECTED));
    expect(readFileSync(path, "utf8")).toBe(EXPECTED);
  });

  it.each<[string, Trigger]>([
    ["the tray", fromTray],
    ["the header menu", fromHeaderMenu],
  ])("cancelled in the dialog from %s writes nothing and logs nothing", async (_, trigger) => {
    const p = await open();
    const before = await dialogsAnswered(p.host);
    await p.host.nextDialog(null);
    await trigger(p);
    await expect.poll(() => dialogsAnswered(p.host)).toBe(before + 1);
    // The page has had the dialog's answer; a write or a failure would follow right after it.
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(readdirSync(folder)).toEqual([]);
    expect(exportFailures(p)).toEqual([]);
  });

  it("that cannot write the file reports 'export failed' on the console and leaves the page running", async () => {
    const p = await open();
    const path = join(folder, "missing-folder", "plan.md");
    await p.host.nextDialog(path);
    await fromTray(p);
    await expect.poll(() => exportFailures(p).length).toBe(1);
    expect(existsSync(path)).toBe(false);
    expect(await p.page.locator(".fatal").count()).toBe(0);
  });
});
