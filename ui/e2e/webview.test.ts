// The page over the Windows web view's message channel, in Chromium (the engine of that web view).
// The machine has no WebView2 runtime, so `chrome.webview` is a stand-in at exactly that seam
// (webview-stand-in.js) in front of the real host core; everything above it is the real page.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, showTab, storedTasks } from "./plan";

const STAND_IN = readFileSync(fileURLToPath(new URL("./webview-stand-in.js", import.meta.url)), "utf8");

const NOW = new Date(2025, 3, 30, 10, 0, 0);
const TODAY = dayKey(2025, 4, 30);

interface StandInSettings {
  reverseAnswers?: boolean;
  noise?: boolean;
  webkitHandler?: boolean;
  /** Leave chrome.webview out (only the WebKit handler, or nothing at all). */
  absent?: boolean;
}

interface StandInLog {
  posted: { id: unknown; op: unknown; args: unknown }[];
  webkitPosted: number;
  reversedBatches: number;
  events: number;
}

let planner: Planner | undefined;

afterEach(async () => {
  await planner?.close();
  planner = undefined;
});

/** Opens the planner with the stand-in; counts the page's own calls that bypass it. */
async function open(settings: StandInSettings): Promise<{ planner: Planner; direct: () => number }> {
  const scripts = settings.absent
    ? []
    : [`window.__standInSettings = ${JSON.stringify(settings)};`, STAND_IN];
  let direct = 0;
  planner = await openPlanner({
    now: NOW,
    initScripts: scripts,
    onPage: (page) =>
      page.on("request", (request) => {
        if (request.url().endsWith("/bridge") && request.headers()["x-zefko-stand-in"] === undefined)
          direct += 1;
      }),
    seed: async (host) => {
      await seedTasks(host, [
        { title: "早上跑步", date: TODAY },
        { title: "回邮件", date: TODAY },
        { title: "买菜", date: TODAY },
        { title: "以后再说", date: null },
      ]);
    },
  });
  return { planner, direct: () => direct };
}

function standInLog(page: Page): Promise<StandInLog | undefined> {
  return page.evaluate(() => (window as unknown as { __standInLog?: StandInLog }).__standInLog);
}

describe("the WebView2 channel (stand-in runtime)", () => {
  it("carries the whole start-up when its answers come back newest first, among foreign messages", async () => {
    const { planner, direct } = await open({ reverseAnswers: true, noise: true });
    const { page } = planner;
    await expect.poll(() => rowTitles(page, "today")).toEqual(["早上跑步", "回邮件", "买菜"]);
    await showTab(page, "inbox");
    await expect.poll(() => rowTitles(page, "inbox")).toEqual(["以后再说"]);

    const log = await standInLog(page);
    // The reordering really happened, so a client matching answers by order would have failed.
    expect(log?.reversedBatches).toBeGreaterThan(0);
    const ids = log?.posted.map((m) => m.id) ?? [];
    expect(ids.length).toBeGreaterThan(5);
    expect(ids.every((id) => Number.isInteger(id))).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
    expect(log?.posted.every((m) => typeof m.op === "string" && typeof m.args === "object")).toBe(true);
    expect(direct()).toBe(0);
    expect(planner.consoleMessages.filter((m) => m.startsWith("pageerror"))).toEqual([]);
  });

  it("writes through the channel: a task added on the today tab lands in the database", async () => {
    const { planner } = await open({ reverseAnswers: true });
    const { page } = planner;
    await expect.poll(() => rowTitles(page, "today")).toHaveLength(3);
    await page.click("#fab");
    await page.keyboard.type("写周报");
    await page.keyboard.press("Enter");
    await expect.poll(() => rowTitles(page, "today")).toContain("写周报");
    const stored = await storedTasks(planner.host);
    expect(stored.filter((t) => t.title === "写周报").map((t) => t.date)).toEqual([TODAY]);
  });

  it("delivers host events as channel messages: a theme chosen in the tray reaches the page", async () => {
    const { planner } = await open({});
    const { page } = planner;
    await expect.poll(() => rowTitles(page, "today")).toHaveLength(3);
    await planner.host.tray({ action: "menu", id: "theme:WarmSand" });
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe("WarmSand");
    expect((await standInLog(page))?.events).toBeGreaterThan(0);
  });

  // Which transport the page picks from what it finds at start.
  const choices: {
    name: string;
    settings: StandInSettings;
    webview: boolean;
    webkit: boolean;
    devhost: boolean;
  }[] = [
    {
      name: "the WebKit handler wins over chrome.webview",
      settings: { webkitHandler: true },
      webview: false,
      webkit: true,
      devhost: false,
    },
    { name: "chrome.webview alone", settings: {}, webview: true, webkit: false, devhost: false },
    {
      name: "neither: the devhost that served the page",
      settings: { absent: true },
      webview: false,
      webkit: false,
      devhost: true,
    },
  ];
  it.each(choices)(
    "picks its transport by what exists: $name",
    async ({ settings, webview, webkit, devhost }) => {
      const { planner, direct } = await open(settings);
      const { page } = planner;
      await expect.poll(() => rowTitles(page, "today")).toHaveLength(3);
      const log = await standInLog(page);
      expect((log?.posted.length ?? 0) > 0).toBe(webview);
      expect((log?.webkitPosted ?? 0) > 0).toBe(webkit);
      expect(direct() > 0).toBe(devhost);
    },
  );
});
