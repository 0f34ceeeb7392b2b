// What the page reads: a change reads the shown page's data in one round trip and renders, then
// reads the other pages; a tab switch slides at once when those reads are in and waits for them
// otherwise, so no page slides in with rows older than the latest change.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { type BridgeCall, dayKey, rowTitles, seedTasks, showTab, taskRow, watchBridge } from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);
const FRIDAY = dayKey(2026, 3, 20);

/** The statements of each batch read the page sent, in order. */
function batches(calls: BridgeCall[]): string[][] {
  return calls
    .filter((call) => call.op === "sql.batch")
    .map((call) => (call.args.statements as { query: string }[]).map((s) => s.query));
}

const TODAY_READ = "SELECT * FROM tasks WHERE date = ? ORDER BY orderIndex ASC, createdAt ASC";
const RANGE_READ =
  "SELECT * FROM tasks WHERE date BETWEEN ? AND ? ORDER BY date ASC, orderIndex ASC, createdAt ASC";
const COUNT_READ = "SELECT date, COUNT(*) AS count FROM tasks WHERE date BETWEEN ? AND ? GROUP BY date";
const INBOX_READ = "SELECT * FROM tasks WHERE date IS NULL ORDER BY orderIndex ASC, createdAt ASC";

describe("the page's reads", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: (host) =>
        seedTasks(host, [
          { title: "今天的", date: TODAY, orderIndex: 1 },
          { title: "周五的", date: FRIDAY, orderIndex: 1 },
          { title: "待定的", date: null, orderIndex: 1 },
        ]).then(() => undefined),
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("a tick reads the today page, renders, and only then reads the pages not shown", async () => {
    const { page } = planner;
    const traffic = watchBridge(page);
    await taskRow(page, "today", "今天的").click();
    await expect.poll(() => taskRow(page, "today", "今天的").locator(".circle.done").count()).toBe(1);
    await traffic.quiet();
    expect(batches(traffic.calls)).toEqual([
      [TODAY_READ],
      [RANGE_READ, COUNT_READ, RANGE_READ, COUNT_READ, INBOX_READ],
    ]);
    // Nothing is read before the write: the write, the shown page, the others.
    expect(traffic.calls.filter((call) => call.op.startsWith("sql.")).map((call) => call.op)).toEqual([
      "sql.execute",
      "sql.batch",
      "sql.batch",
    ]);
  });

  it("a switch after the reads slides at once, reading nothing, and shows the change", async () => {
    const { page } = planner;
    const traffic = watchBridge(page);
    await showTab(page, "week");
    expect(await taskRow(page, "week", "今天的").locator(".circle.done").count()).toBe(1);
    expect(await rowTitles(page, "week")).toEqual(["今天的", "周五的"]);
    await showTab(page, "inbox");
    expect(await rowTitles(page, "inbox")).toEqual(["待定的"]);
    await traffic.quiet();
    expect(traffic.calls.filter((call) => call.op.startsWith("sql."))).toEqual([]);
    await showTab(page, "today");
  });

  it("a switch right after a change's render waits for the pages not shown, so none slides in without its rows", async () => {
    const { page } = planner;
    for (const done of [0, 1]) {
      // The tab is clicked the moment the today page shows the tick, while the other pages are
      // still being read.
      await page.evaluate(() => {
        const row = document.querySelector('section[data-page="today"] .task-row[data-id]') as HTMLElement;
        const observer = new MutationObserver(() => {
          observer.disconnect();
          (document.querySelector('.tab[data-tab="week"]') as HTMLElement).click();
        });
        observer.observe(row, { attributes: true, subtree: true });
        row.click();
      });
      await expect.poll(() => page.getAttribute('.tab[data-tab="week"]', "class")).toBe("tab sel");
      expect(await rowTitles(page, "week")).toEqual(["今天的", "周五的"]);
      expect(await taskRow(page, "week", "今天的").locator(".circle.done").count()).toBe(done);
      await showTab(page, "today");
    }
  });
});
