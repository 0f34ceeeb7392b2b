// The page in Debian's Chromium against the devhost, with the same flags as the page tests.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { CHROMIUM_ARGS } from "../../ui/tests/chromium";
import type { Devhost } from "../../ui/tests/devhost";
import type {
  bench,
  ExportBuild,
  RefreshBreakdown,
  RowProbe,
  ScrollRun,
  SlowStatement,
  StartTimes,
} from "../page/inpage";

declare global {
  // A global the injected bundle sets, and the pending click measurement.
  var __zefkoBench: typeof bench;
  var __zefkoTick: Promise<number> | undefined;
}

export async function launchChromium(uiDir: string): Promise<Browser> {
  // playwright-core lives in the page's node_modules, not beside this bundle.
  const { chromium } = createRequire(join(uiDir, "package.json"))(
    "playwright-core",
  ) as typeof import("playwright-core");
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

export class PlannerPage {
  private constructor(readonly page: Page) {}

  /** Opens the planner at the devhost's address; resolves once the first render is on screen. */
  static async open(browser: Browser, host: Devhost, inpageBundle: string): Promise<PlannerPage> {
    const context = await browser.newContext({ viewport: { width: 400, height: 720 } });
    // Runs before the page's own script: notes when the root first holds content, which is the
    // end of the first render (the observer's callback follows render's synchronous work).
    await context.addInitScript(() => {
      const observer = new MutationObserver(() => {
        if ((document.getElementById("app")?.children.length ?? 0) === 0) return;
        (globalThis as { __zefkoFirstRender?: number }).__zefkoFirstRender = performance.now();
        observer.disconnect();
      });
      observer.observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => (document.getElementById("app")?.children.length ?? 0) > 0, null, {
      timeout: 60_000,
    });
    await page.evaluate(readFileSync(inpageBundle, "utf8"));
    return new PlannerPage(page);
  }

  /** The floor for ticking in the same engine: the bare reference page (bench/reference/tick.html). */
  static async openReference(browser: Browser, html: string, inpageBundle: string): Promise<PlannerPage> {
    const context = await browser.newContext({ viewport: { width: 400, height: 720 } });
    const page = await context.newPage();
    await page.setContent(html);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await page.evaluate(readFileSync(inpageBundle, "utf8"));
    return new PlannerPage(page);
  }

  startTimes(): Promise<StartTimes> {
    return this.page.evaluate(() => __zefkoBench.startTimes());
  }

  /** Click on the first today row's circle to the painted frame that shows it ticked, in ms. */
  async tick(): Promise<number> {
    const before = await this.page.evaluate(() => __zefkoBench.firstTodayRow());
    if (!before) throw new Error("today has no task row to tick");
    // Pointed at first and clicked once still, as natively: the row's hover has faded in.
    await this.page.mouse.move(before.x, before.y);
    await this.page.evaluate(() => __zefkoBench.settled(5_000));
    await this.page.evaluate(() => {
      globalThis.__zefkoTick = __zefkoBench.armTick(30_000);
    });
    await this.page.mouse.click(before.x, before.y);
    const ms = await this.page.evaluate(() => globalThis.__zefkoTick as Promise<number>);
    const after: RowProbe | null = await this.page.evaluate(() => __zefkoBench.firstTodayRow());
    if (!after || after.id !== before.id || after.done === before.done) {
      throw new Error("the click did not tick the task");
    }
    return ms;
  }

  bridgeRoundTrip(calls: number): Promise<number> {
    return this.page.evaluate((n) => __zefkoBench.bridgeRoundTrip(n), calls);
  }

  exportBuild(runs: number): Promise<ExportBuild> {
    return this.page.evaluate((n) => __zefkoBench.exportBuild(n), runs);
  }

  refreshBreakdown(): Promise<RefreshBreakdown> {
    return this.page.evaluate(() => __zefkoBench.refreshBreakdown());
  }

  calibrateSlowStatement(ms: number): Promise<number> {
    return this.page.evaluate((n) => __zefkoBench.calibrateSlowStatement(n), ms);
  }

  slowStatement(count: number): Promise<SlowStatement> {
    return this.page.evaluate((n) => __zefkoBench.slowStatement(n), count);
  }

  scrollThrough(step: number): Promise<ScrollRun> {
    return this.page.evaluate((n) => __zefkoBench.scrollThrough(n), step);
  }

  exportWhole(): Promise<number> {
    return this.page.evaluate(() => __zefkoBench.exportWhole());
  }

  async close(): Promise<void> {
    await this.page.context().close();
  }
}
