// The Windows zefko.exe as a person meets it, under Wine, its page shown in Chromium through the
// WebView2 stand-in: served wholly by the program, typed into without a click, ticked, renamed,
// paged through, exported (and not), recoloured from the tray, hidden and shown, its renderer
// crashed and reloaded, its browser process ended and made anew, and its plan kept in
// %APPDATA%\com.vornel.desktop\vornel.db. One program for the walk through; the DPI case starts
// its own.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { rowTitles, showTab, taskRow } from "../plan";
import {
  CONFIG_DIR,
  DATABASE,
  HTBOTTOM,
  HTTOP,
  selectRows,
  setRegistry,
  startZefko,
  type WindowsPlanner,
  WM_LBUTTONUP,
  WM_RBUTTONDOWN,
} from "./program";

interface Row {
  id: string;
  title: string;
  completed: number;
}
const ORIGIN = "https://zefko.example/";
/** A file of this machine as the program under Wine names it. */
const windowsPath = (file: string) => `Z:${file.replaceAll("/", "\\")}`;

const WEB_VIEW_WINDOW = "ZefkoStandInWebView";

function tasks(): Row[] {
  return selectRows<Row>("SELECT id, title, completed FROM tasks ORDER BY createdAt, id");
}

/** Waits a moment for anything a key or wheel might have set going in the page or the runtime. */
function settle(page: Page): Promise<void> {
  return page.waitForTimeout(400);
}

describe("zefko.exe under Wine, through its page", () => {
  let zefko: WindowsPlanner;

  beforeAll(async () => {
    rmSync(CONFIG_DIR, { recursive: true, force: true });
    zefko = await startZefko();
  });
  afterAll(async () => {
    if (!zefko) return;
    const code = await zefko.quit();
    expect(code, "退出 in the tray menu ends the program").toBe(0);
    // No handler of the program ran a message loop or was still running when the next event came.
    expect(zefko.relay.reentered).toEqual([]);
  });

  it("starts with the planner served wholly by the program and creates vornel.db in %APPDATA%", async () => {
    const { relay } = zefko;
    const page = zefko.page();
    expect(relay.navigated[0]?.startsWith(ORIGIN)).toBe(true);
    await page.waitForSelector('.tab[data-tab="today"]');
    // Every request of the page was answered by the program's handler, on its own origin.
    const fetched = await page.evaluate(() => [
      location.href,
      ...performance.getEntriesByType("resource").map((entry) => entry.name),
    ]);
    // Chromium's own favicon request is the browser's, not the page's; the runtime asks for none.
    for (const address of fetched.filter((a) => !a.endsWith("/favicon.ico"))) {
      expect(address.startsWith(ORIGIN), address).toBe(true);
      expect(
        relay.responses.some((r) => r.uri === address),
        address,
      ).toBe(true);
    }
    const document = relay.responses.find((r) => r.uri === page.url());
    expect(document?.status).toBe(200);
    expect(
      document?.headers.some(([name, value]) => name === "Content-Type" && value.startsWith("text/html")),
    ).toBe(true);
    await expect.poll(() => existsSync(DATABASE)).toBe(true);
    expect(tasks()).toEqual([]);
    // The web view fills the window's client area, in a real child window.
    const windows = await relay.probe<{ client: number[]; webView: number[]; webViewVisible: boolean }>(
      "windows",
    );
    expect(windows.webViewVisible).toBe(true);
    expect(windows.webView[3]).toBeGreaterThan(400);
    expect(await page.evaluate(() => innerWidth)).toBe(400);
  });

  it("takes keys without a click first: N, a title and Enter add a task that reaches vornel.db", async () => {
    const { relay } = zefko;
    await expect
      .poll(() => relay.focused, { message: "the web view's window has the keyboard focus" })
      .toBe(true);
    expect((await relay.probe<{ focus: string }>("focus")).focus).toBe(WEB_VIEW_WINDOW);
    await relay.press("n");
    await expect.poll(() => zefko.page().locator("#task-input").count()).toBe(1);
    await relay.type("买牛奶");
    await relay.press("Enter");
    await expect.poll(() => rowTitles(zefko.page(), "today")).toEqual(["买牛奶"]);
    await expect.poll(() => tasks().map((t) => t.title)).toEqual(["买牛奶"]);
  });

  it("adds by the floating button, ticks and renames a task, and each reaches vornel.db", async () => {
    const page = zefko.page();
    const stored = () => tasks().find((t) => t.title === "写周报" || t.title === "写月报");
    await page.click("#fab");
    await zefko.relay.type("写周报");
    await zefko.relay.press("Enter");
    await expect.poll(() => stored()?.title).toBe("写周报");
    await taskRow(page, "today", "写周报").locator(".circle").click();
    await expect.poll(() => stored()?.completed).toBe(1);
    await zefko.relay.press("Escape");
    await zefko.relay.press("End");
    await zefko.relay.press("F2");
    await expect.poll(() => page.locator(".edit-input").count()).toBe(1);
    await page.fill(".edit-input", "写月报");
    await zefko.relay.press("Enter");
    await expect.poll(() => stored()?.title).toBe("写月报");
    await expect.poll(() => rowTitles(page, "today")).toContain("写月报");
  });

  it("switches tabs by click and by key", async () => {
    const page = zefko.page();
    await showTab(page, "week");
    await showTab(page, "inbox");
    await zefko.relay.press("1");
    await expect.poll(() => page.getAttribute(".tab.sel", "data-tab")).toBe("today");
  });

  // Ctrl+E asks the program's save dialog for a name; the probe answers the dialog as a person
  // would, from outside the program's thread, which the dialog holds in its own message loop.
  async function exportThroughDialog(file: string | null) {
    const { relay } = zefko;
    const asked = relay.fromPage.length;
    await zefko.page().click(".tab.sel");
    await relay.press("Control+e");
    const dialog = await relay.probe<{
      error: string;
      owner: string;
      ownerEnabled: boolean;
      foreground: boolean;
      offered: string;
    }>("dialog", { file: file === null ? "" : windowsPath(file), thread: false });
    expect(dialog.error).toBe("");
    const call = relay.fromPage.slice(asked).find((m) => m.op === "dialog.save");
    expect(call, "the page asked for the save dialog").toBeDefined();
    const { defaultPath } = (call?.args ?? {}) as { defaultPath?: string };
    // Modal to the planner's window (its owner, disabled while it is open), in front, offering
    // the page's name.
    expect(dialog).toMatchObject({
      owner: "ZefkoMainWindow",
      ownerEnabled: false,
      foreground: true,
      offered: defaultPath,
    });
    let answer: unknown;
    await expect
      .poll(() => (answer = relay.toPage.find((m) => m.id === call?.id)?.answer), {
        message: "the page's call is answered once the dialog is closed",
      })
      .toBeDefined();
    // A dialog run inside the WebMessageReceived handler would show here as a message loop in it.
    expect(relay.reentered).toEqual([]);
    // Closing the dialog gives the window back. (Windows then activates it, and the program
    // gives the page the keyboard; Wine's own dialog activates a window of its own as it goes,
    // and so leaves the keyboard elsewhere: docs/windows.md.)
    expect((await relay.probe<{ mainEnabled: boolean }>("windows")).mainEnabled).toBe(true);
    return answer;
  }

  it("opens the save dialog outside the web view's handlers, over the window, and answers a cancel as one", async () => {
    const { relay } = zefko;
    const written = () => relay.fromPage.filter((m) => m.op === "fs.writeTextFile").length;
    const before = written();
    expect(await exportThroughDialog(null)).toEqual({ ok: true, value: null });
    await settle(zefko.page());
    expect(written(), "nothing is written after a cancel").toBe(before);
  });

  it("exports through the save dialog to the file chosen in it, answered after the page's call handler returned", async () => {
    const folder = mkdtempSync(join(tmpdir(), "zefko-export-"));
    try {
      const file = join(folder, "plan.md");
      const { relay } = zefko;
      const asked = relay.fromPage.length;
      expect(await exportThroughDialog(file)).toEqual({ ok: true, value: windowsPath(file) });
      let write: Record<string, unknown> | undefined;
      await expect
        .poll(() => (write = relay.fromPage.slice(asked).find((m) => m.op === "fs.writeTextFile")))
        .toBeDefined();
      expect(write?.args).toMatchObject({ path: windowsPath(file) });
      await expect
        .poll(() => relay.toPage.find((m) => m.id === write?.id)?.answer, {
          message: "the export is written",
        })
        .toEqual({ ok: true, value: null });
      const text = readFileSync(file, "utf8");
      expect(text.startsWith("# Zefko — 计划导出\n")).toBe(true);
      // Every task of vornel.db, each on its own line with its tick (all are today's).
      const rows = tasks();
      expect(rows.length).toBeGreaterThan(1);
      for (const t of rows) expect(text).toContain(`\n- [${t.completed ? "x" : " "}] ${t.title}\n`);
      expect(zefko.relay.reentered).toEqual([]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("recolours the page when a theme is chosen in the tray menu", async () => {
    const page = zefko.page();
    const before = await page.getAttribute("html", "data-theme");
    const background = () =>
      page.evaluate(() => getComputedStyle(document.getElementById("app") as Element).backgroundColor);
    const colourBefore = await background();
    const target = before === "FrostWhite" ? ["清绿", "DarkGreen"] : ["冰蓝", "FrostWhite"];
    expect((await zefko.relay.probe<{ sent: boolean }>("tray", { mouse: WM_RBUTTONDOWN })).sent).toBe(true);
    const chosen = await zefko.relay.probe<{ error: string }>("menu", {
      path: ["主题", target[0]],
      thread: false,
    });
    expect(chosen.error).toBe("");
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe(target[1]);
    await expect.poll(background).not.toBe(colourBefore);
    await expect.poll(() => readFileSync(join(CONFIG_DIR, "theme.txt"), "utf8").trim()).toBe(target[1]);
  });

  it("opens the web view's own menu on a right-click in the new-task input, and none elsewhere", async () => {
    const { relay } = zefko;
    const page = zefko.page();
    expect(relay.settings.AreDefaultContextMenusEnabled).toBe(true);
    await page.click("#fab");
    await page.click("#task-input", { button: "right" });
    await page.click('.tab[data-tab="today"]', { button: "right" });
    await expect.poll(() => relay.actions.menus.length).toBe(2);
    expect(relay.actions.menus).toEqual([
      { shown: true, target: "task-input" },
      { shown: false, target: expect.any(String) },
    ]);
    await relay.press("Escape");
  });

  it("lets F5, Ctrl+R, Ctrl+F, Ctrl+P, Ctrl+wheel and Ctrl+plus change nothing", async () => {
    const { relay } = zefko;
    const page = zefko.page();
    await page.evaluate(() => {
      (window as unknown as { __sameDocument: boolean }).__sameDocument = true;
    });
    const width = await page.evaluate(() => innerWidth);
    // A click on the shown tab does nothing but give the web view the focus, as after the tray menu.
    await page.click(".tab.sel");
    for (const key of ["F5", "Control+r", "Control+f", "Control+p", "Control+=", "Control+-"]) {
      await relay.press(key);
    }
    await page.mouse.move(200, 300);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -300);
    await page.keyboard.up("Control");
    await settle(page);
    expect(relay.actions).toMatchObject({ reloads: 0, findBars: 0, prints: 0, zooms: 0 });
    expect(
      await page.evaluate(() => (window as unknown as { __sameDocument?: boolean }).__sameDocument),
    ).toBe(true);
    expect(await page.evaluate(() => innerWidth)).toBe(width);
    expect(relay.settings).toMatchObject({
      AreBrowserAcceleratorKeysEnabled: false,
      IsZoomControlEnabled: false,
      IsPinchZoomEnabled: false,
      IsSwipeNavigationEnabled: false,
      AreDevToolsEnabled: false,
      AreDefaultContextMenusEnabled: true,
    });
  });

  it("answers HTTOP and HTBOTTOM at the window's edges from a host window over the web view", async () => {
    for (const [edge, code] of [
      ["bottom", HTBOTTOM],
      ["top", HTTOP],
    ] as const) {
      const hit = await zefko.relay.probe<{ window: string; code: number; child: string }>("hit", { edge });
      expect(hit.code, `${edge}: ${JSON.stringify(hit)}`).toBe(code);
      expect(hit.child, edge).not.toBe(WEB_VIEW_WINDOW);
    }
  });

  it("sets the controller invisible while the window is hidden, and visible with the focus when shown", async () => {
    const { relay } = zefko;
    await relay.probe("tray", { mouse: WM_LBUTTONUP });
    await expect
      .poll(async () => (await relay.probe<{ mainVisible: boolean }>("windows")).mainVisible)
      .toBe(false);
    await expect.poll(() => relay.viewport.visible).toBe(false);
    expect((await relay.probe<{ webViewVisible: boolean }>("windows")).webViewVisible).toBe(false);
    // Clicks closer together than the tray's debounce (500 ms) are one double click.
    await zefko.page().waitForTimeout(600);
    await relay.probe("tray", { mouse: WM_LBUTTONUP });
    await expect
      .poll(async () => (await relay.probe<{ mainVisible: boolean }>("windows")).mainVisible)
      .toBe(true);
    await expect.poll(() => relay.viewport.visible).toBe(true);
    await expect.poll(() => relay.focused, { message: "keys reach the page after a tray show" }).toBe(true);
  });

  it("reloads the page after a renderer crash, with the same tasks", async () => {
    const { relay } = zefko;
    const crashed = zefko.page();
    const before = await rowTitles(crashed, "today");
    expect(before).toContain("写月报");
    await relay.crashRenderer();
    await expect.poll(() => relay.page !== crashed, { message: "a new page after the crash" }).toBe(true);
    await expect.poll(() => rowTitles(zefko.page(), "today"), { timeout: 20_000 }).toEqual(before);
  });

  it("makes the web view anew after the browser process exits, with the same tasks and settings", async () => {
    const { relay } = zefko;
    const gone = zefko.page();
    const before = await rowTitles(gone, "today");
    expect(before).toContain("写月报");
    const settings = { ...relay.settings };
    const navigations = relay.navigated.length;
    await relay.endBrowserProcess();
    await expect.poll(() => relay.page !== gone, { message: "a new page in a new environment" }).toBe(true);
    await expect.poll(() => rowTitles(zefko.page(), "today"), { timeout: 20_000 }).toEqual(before);
    // The new web view was sent to the program's page again, once.
    expect(relay.navigated.slice(navigations).map((a) => a.startsWith(ORIGIN))).toEqual([true]);
    // The new web view started with the settings' defaults; the program set its own again.
    expect(relay.settings).toEqual(settings);
    // A real window again, filling the client area, with the keyboard in the page.
    const windows = await relay.probe<{ client: number[]; webView: number[]; webViewVisible: boolean }>(
      "windows",
    );
    expect(windows.webViewVisible).toBe(true);
    expect(windows.webView).toEqual(windows.client);
    await expect.poll(() => relay.focused, { message: "keys reach the new page" }).toBe(true);
    await relay.press("n");
    await expect.poll(() => zefko.page().locator("#task-input").count()).toBe(1);
    await relay.press("Escape");
  });
});

describe("zefko.exe at 120 DPI with Windows' text size at 130 %", () => {
  const DESKTOP = "HKCU\\Control Panel\\Desktop";
  const ACCESSIBILITY = "HKCU\\Software\\Microsoft\\Accessibility";
  let zefko: WindowsPlanner | undefined;

  beforeAll(() => {
    setRegistry(DESKTOP, "LogPixels", 120);
    setRegistry(ACCESSIBILITY, "TextScaleFactor", 130);
  });
  afterAll(async () => {
    try {
      await zefko?.quit();
    } finally {
      setRegistry(DESKTOP, "LogPixels", null);
      setRegistry(ACCESSIBILITY, "TextScaleFactor", null);
    }
  });

  it("gives the page 400 CSS px of width", async () => {
    zefko = await startZefko();
    const windows = await zefko.relay.probe<{ dpi: number; webView: number[] }>("windows");
    expect(windows.dpi).toBe(120);
    expect(windows.webView[2]).toBe(500);
    await expect.poll(() => zefko?.page().evaluate(() => innerWidth)).toBe(400);
    expect(zefko.relay.reentered).toEqual([]);
  });
});
