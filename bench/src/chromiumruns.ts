// The page in Chromium against the devhost: start-up, ticking, the bridge and the export.
import { copyFileSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { DATABASE_FILE } from "../../ui/src/store";
import { startDevhost } from "../../ui/tests/devhost";
import type { RefreshBreakdown, ScrollRun } from "../page/inpage";
import { launchChromium, PlannerPage } from "./chromium";
import { keepRaw, paths, RUNS, raw, rows, SIZES, say, TICKS, wait, work } from "./context";
import {
  breakdownRows,
  ROUND_TRIP_SECTION,
  referenceTickRow,
  SLOW_STATEMENT_MS,
  scrollRows,
  slowTickRows,
  tickRows,
} from "./interaction";
import { figure } from "./stats";
import { CHROMIUM_PARTS_SECTION, chromiumPartRows, chromiumTickParts, diagnostic } from "./tickparts";

/** TICKS measured clicks after one that warms the path up. */
async function ticksOf(page: PlannerPage): Promise<number[]> {
  const ms: number[] = [];
  for (let i = 0; i <= TICKS; i++) {
    const t = await page.tick();
    if (i > 0) ms.push(t);
    await wait(300);
  }
  return ms;
}

/** As natively: each tick while a statement of about 2 s runs in the devhost's database worker. */
async function ticksDuringSlowStatement(page: PlannerPage): Promise<{ ms: number[]; first: number }> {
  const count = await page.calibrateSlowStatement(SLOW_STATEMENT_MS);
  const ms: number[] = [];
  let first = 0;
  for (let i = 0; i <= TICKS; i++) {
    const slow = page.slowStatement(count);
    await wait(200);
    const t = await page.tick();
    const paintedAt = Date.now();
    if ((await slow).answeredAt > paintedAt) first++;
    if (i > 0) ms.push(t);
    await wait(300);
  }
  return { ms, first };
}

/** Where the ticks' time goes, from Chromium's trace of a few more. */
async function chromiumDiagnostic(browser: Browser, page: PlannerPage, who: string): Promise<void> {
  await diagnostic(CHROMIUM_PARTS_SECTION, who, async () => {
    const parts = await chromiumTickParts(browser, page);
    keepRaw("chromiumTickParts", who, parts);
    chromiumPartRows(who, parts);
  });
}

export async function measureChromium(seeded: Map<number, string>): Promise<void> {
  const chromiumTicks: Record<number, number[]> = {};
  raw.chromiumTicks = chromiumTicks;
  const browser: Browser = await launchChromium(paths.uiDir);
  try {
    const firsts: number[] = [];
    for (let i = 0; i <= RUNS; i++) {
      const host = await startDevhost({ assets: paths.uiDist });
      try {
        const page = await PlannerPage.open(browser, host, paths.inpage);
        const times = await page.startTimes();
        await page.close();
        const at = times.firstRender ?? times.observedFirstRender;
        if (i > 0 && at !== null) firsts.push(at);
      } finally {
        await host.stop();
      }
    }
    rows.push({
      section: "1. start-up (native, Xvfb)",
      name: "devhost page in Chromium: navigation → first render (empty plan)",
      unit: "ms",
      figure: figure(firsts),
    });

    say("Chromium reference ticks");
    const reference = await PlannerPage.openReference(
      browser,
      readFileSync(paths.referenceTickPage, "utf8"),
      paths.inpage,
    );
    const floor = await ticksOf(reference);
    await chromiumDiagnostic(browser, reference, "Chromium reference");
    await reference.close();
    raw.chromiumReferenceTicks = floor;
    rows.push(referenceTickRow("Chromium", floor));

    for (const size of SIZES) {
      const dir = join(work, `chromium-${size}`);
      mkdirSync(dir, { recursive: true });
      copyFileSync(seeded.get(size) as string, join(dir, DATABASE_FILE));
      const host = await startDevhost({ configDir: dir, assets: paths.uiDist });
      try {
        const page = await PlannerPage.open(browser, host, paths.inpage);
        say(`Chromium ticks, ${size} tasks`);
        const ms = await ticksOf(page);
        chromiumTicks[size] = ms;
        rows.push(...tickRows("Chromium + devhost", size, ms, floor));
        if (size === 1000) {
          const means: number[] = [];
          for (let i = 0; i < RUNS; i++) means.push(await page.bridgeRoundTrip(1000));
          raw.chromiumRoundTrip = means;
          rows.push({
            section: ROUND_TRIP_SECTION,
            name: "Chromium + devhost (HTTP)",
            unit: "ms",
            figure: figure(means),
            digits: 3,
          });
          say("Chromium ticks while a 2-second statement runs");
          const during = await ticksDuringSlowStatement(page);
          raw.chromiumTicksDuringSlowStatement = during;
          rows.push(...slowTickRows("Chromium + devhost", during, floor));
        }
        if (size === 10_000) {
          const built = await page.exportBuild(RUNS * 2);
          const whole: number[] = [];
          const target = join(work, "export.md");
          for (let i = 0; i <= RUNS; i++) {
            rmSync(target, { force: true });
            await host.nextDialog(target);
            const ms = await page.exportWhole();
            if (!statSync(target, { throwIfNoEntry: false })?.size)
              throw new Error("the export wrote no file");
            if (i > 0) whole.push(ms);
          }
          raw.chromiumExport = { build: built, whole };
          const parts: RefreshBreakdown[] = [];
          for (let i = 0; i <= RUNS; i++) {
            const part = await page.refreshBreakdown();
            if (i > 0) parts.push(part);
          }
          raw.chromiumBreakdown = parts;
          const scrolls: ScrollRun[] = [];
          for (let i = 0; i <= Math.min(RUNS, 3); i++) {
            const run = await page.scrollThrough(60);
            if (i > 0) scrolls.push(run);
          }
          raw.chromiumScrolls = scrolls.map((r) => r.intervals);
          rows.push(...scrollRows("Chromium + devhost", scrolls));
          breakdownRows("Chromium + devhost", parts);
          rows.push(
            {
              section: "5. export of 10,000 tasks",
              name: `buildExportText, Chromium (${built.tasks} tasks, ${built.chars} chars)`,
              unit: "ms",
              figure: figure(built.ms),
              budget: { limit: 50, text: "<= 50" },
            },
            {
              section: "5. export of 10,000 tasks",
              name: "whole exportPlan, Chromium + devhost, dialog answered at once",
              unit: "ms",
              figure: figure(whole),
            },
          );
        }
        if (size !== 100)
          await chromiumDiagnostic(browser, page, `Chromium + devhost, ${size.toLocaleString("en")} tasks`);
        await page.close();
      } finally {
        await host.stop();
      }
    }
  } finally {
    await browser.close();
  }
}
