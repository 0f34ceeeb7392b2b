// What the page reads: a change reads the shown page's data only, in one round trip; a tab
// switch reads the pages its slide passes first, so no page slides in with rows older than the
// database.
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

  it("a tick reads the today page alone, in one round trip", async () => {
    const { page } = planner;
    const traffic = watchBridge(page);
    await taskRow(page, "today", "今天的").click();
    await expect.poll(() => taskRow(page, "today", "今天的").locator(".circle.done").count()).toBe(1);
    await traffic.quiet();
    expect(batches(traffic.calls)).toEqual([[TODAY_READ]]);
    expect(traffic.calls.filter((call) => call.op === "sql.select").map((c) => c.args.query)).not.toContain(
      TODAY_READ,
    );
  });

  it("a switch reads every page its slide passes and shows what the database holds now", async () => {
    const { page, host } = planner;
    // Stored beside the page, with no event: only a read can bring them in.
    await seedTasks(host, [
      { title: "周五新的", date: FRIDAY, orderIndex: 2 },
      { title: "待定新的", date: null, orderIndex: 2 },
    ]);
    const traffic = watchBridge(page);
    await showTab(page, "inbox");
    expect(await rowTitles(page, "inbox")).toEqual(["待定的", "待定新的"]);
    // The week and month pages slid by on the way, built from what was just read.
    expect(await rowTitles(page, "week")).toEqual(["今天的", "周五的", "周五新的"]);
    await traffic.quiet();
    expect(batches(traffic.calls)).toEqual([
      [TODAY_READ, RANGE_READ, COUNT_READ, RANGE_READ, COUNT_READ, INBOX_READ],
    ]);

    await seedTasks(host, [{ title: "周五更新的", date: FRIDAY, orderIndex: 3 }]);
    await showTab(page, "week");
    expect(await rowTitles(page, "week")).toEqual(["今天的", "周五的", "周五新的", "周五更新的"]);
  });
});
