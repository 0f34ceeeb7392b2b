// Actions from outside the window (zefko --add, --hide, --toggle, --show): handed over to the
// running host, they reach the page without a click; a refused one changes nothing.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPlanner, type Planner } from "./harness";
import { dayKey, rowTitles, seedTasks, showTab, storedTasks } from "./plan";

// Wednesday 18 March 2026.
const WED = new Date(2026, 2, 18, 10, 0, 0);
const TODAY = dayKey(2026, 3, 18);

describe("actions handed over by a later launch", () => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({
      now: WED,
      seed: (host) => seedTasks(host, [{ title: "已有", date: TODAY, orderIndex: 1 }]).then(() => undefined),
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("shows an added task on its page at once, last on its day, with the input row left as it was", async () => {
    const { page, host } = planner;
    await page.click("#fab");
    await page.fill("#task-input", "typing");
    const answer = await host.hostAction({ action: "add", title: "  从外面加的  ", date: TODAY });
    expect(answer).toEqual({ ok: true });
    await expect.poll(() => rowTitles(page, "today")).toEqual(["已有", "从外面加的"]);
    expect(await page.inputValue("#task-input")).toBe("typing");
    const stored = (await storedTasks(host)).find((t) => t.title === "从外面加的");
    expect(stored).toMatchObject({ date: TODAY, originalDate: TODAY, orderIndex: 2, completed: 0 });
    await page.keyboard.press("Escape");
  });

  it("puts an undecided one in the undecided box", async () => {
    const { page, host } = planner;
    expect(await host.hostAction({ action: "add", title: "待定的", date: null })).toEqual({ ok: true });
    await showTab(page, "inbox");
    await expect.poll(() => rowTitles(page, "inbox")).toEqual(["待定的"]);
    await showTab(page, "today");
  });

  it("refuses a message that is not an action and changes nothing", async () => {
    const { host } = planner;
    const before = await storedTasks(host);
    await expect(host.hostAction({ action: "add", title: "x", date: "tomorrow" })).rejects.toThrow(/date/);
    await expect(host.hostAction({ action: "dance" })).rejects.toThrow(/unknown action/);
    expect(await storedTasks(host)).toEqual(before);
  });

  it("hides, toggles and shows the window", async () => {
    const { host } = planner;
    const visible = async () => (await host.state()).window.visible;
    // [action, visible afterwards]
    for (const [action, after] of [
      ["hide", false],
      ["toggle", true],
      ["toggle", false],
      ["show", true],
    ] as const) {
      expect(await host.hostAction({ action })).toEqual({ ok: true });
      expect(await visible(), action).toBe(after);
    }
  });
});
