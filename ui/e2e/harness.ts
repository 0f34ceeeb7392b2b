// Opens the planner in Debian's Chromium against a fresh devhost. One browser per test file,
// launched on first use and closed when the file's tests are done; one context per planner.
import { type Browser, type BrowserContext, chromium, type Page } from "playwright-core";
import { afterAll } from "vitest";
import { CHROMIUM_ARGS } from "../tests/chromium";
import { type Devhost, startDevhost } from "../tests/devhost";

export interface Planner {
  host: Devhost;
  page: Page;
  /** The page's console output and uncaught errors, in order. */
  consoleMessages: string[];
  close(): Promise<void>;
}

export interface PlannerOptions {
  /** The page's clock starts here (Playwright's clock); the real time otherwise. */
  now?: Date | string | number;
  configDir?: string;
  /** Runs after the devhost started and before the page opens. */
  seed?: (host: Devhost) => Promise<void>;
  viewport?: { width: number; height: number };
  /** Scripts run in the page before its own, in order (stand-ins at the host's seam). */
  initScripts?: string[];
  /** Runs once the page exists, before it opens (to watch its requests from the start). */
  onPage?: (page: Page) => void;
}

let browser: Promise<Browser> | undefined;

/** The test file's one Chromium, launched on first use and closed after its tests. */
export function sharedBrowser(): Promise<Browser> {
  browser ??= chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  return browser;
}

afterAll(async () => {
  const launched = browser;
  browser = undefined;
  if (launched) await (await launched).close();
});

export async function openPlanner(opts: PlannerOptions = {}): Promise<Planner> {
  const host = await startDevhost(opts.configDir ? { configDir: opts.configDir } : {});
  let context: BrowserContext | undefined;
  try {
    if (opts.seed) await opts.seed(host);
    context = await (await sharedBrowser()).newContext({
      viewport: opts.viewport ?? { width: 400, height: 720 },
    });
    const page = await context.newPage();
    const consoleMessages: string[] = [];
    page.on("console", (message) => consoleMessages.push(message.text()));
    page.on("pageerror", (error) => consoleMessages.push(`pageerror: ${error.message}`));
    for (const content of opts.initScripts ?? []) await page.addInitScript({ content });
    opts.onPage?.(page);
    if (opts.now !== undefined) await page.clock.install({ time: opts.now });
    await page.goto(host.url);
    // Started: the planner rendered, or the start-up failure replaced it.
    await page.waitForSelector("#app > *, .fatal", { state: "attached" });
    const opened = context;
    return {
      host,
      page,
      consoleMessages,
      async close() {
        await opened.close();
        await host.stop();
      },
    };
  } catch (error) {
    await context?.close();
    await host.stop();
    throw error;
  }
}
