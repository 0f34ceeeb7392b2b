// Reading the native program's page through the inspector.
import { readFileSync } from "node:fs";
import type { StartTimes } from "../page/inpage";
import { paths, wait } from "./context";
import { evaluate } from "./inspector";
import type { Probe } from "./native";

let inpageText: string | undefined;
export function inpage(): string {
  inpageText ??= readFileSync(paths.inpage, "utf8");
  return inpageText;
}

/** The page's start times, once it has rendered rows (or anything, when `rows` is 0). */
export async function nativeStartTimes(probe: Probe, rows: number, timeoutMs = 60_000): Promise<StartTimes> {
  const deadline = Date.now() + timeoutMs;
  const expression = `(${pageStartTimes.toString()})()`;
  for (;;) {
    const times = await evaluate<StartTimes>(probe.inspectorPort, expression);
    const rendered = times.firstRender !== null || times.firstContentfulPaint !== null;
    if (rendered && times.rows >= Math.min(rows, 1)) return times;
    if (Date.now() > deadline) throw new Error("the native page did not render in time");
    await wait(250);
  }
}

// The same reading as the injected bundle's, without injecting it into a page being timed.
function pageStartTimes() {
  const mark = performance.getEntriesByName("zefko-first-render", "mark")[0];
  const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
  const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  return {
    timeOrigin: performance.timeOrigin,
    firstRender: mark ? mark.startTime : null,
    firstContentfulPaint: paint ? paint.startTime : null,
    observedFirstRender: null,
    loadEnd: navigation ? navigation.loadEventEnd : null,
    rows: document.querySelectorAll(".task-row").length,
    lines: Object.fromEntries(
      performance
        .getEntriesByType("mark")
        .filter((e) => e.name.startsWith("zefko-line-"))
        .map((e) => [e.name.slice("zefko-line-".length), e.startTime]),
    ),
  };
}

/** Wall-clock time of the first render: the page's mark, or its first contentful paint. */
export function firstRenderAt(times: StartTimes): { at: number; by: "mark" | "fcp" } {
  if (times.firstRender !== null) return { at: times.timeOrigin + times.firstRender, by: "mark" };
  if (times.firstContentfulPaint !== null) {
    return { at: times.timeOrigin + times.firstContentfulPaint, by: "fcp" };
  }
  throw new Error("the page reports no first render");
}

export async function injectNative(probe: Probe): Promise<void> {
  await evaluate(probe.inspectorPort, `${inpage()};true`);
}
