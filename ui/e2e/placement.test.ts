// Where the window opens and when its place is stored, in Chromium against the devhost. The
// monitors are the devhost's stand-ins for a real layout, set before the page opens; the window
// figures that the devhost reports are physical, the stored geometry logical.

import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import type { Devhost, TestMonitor } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import { exec, selectRows, storedSetting as setting, storeSettings, watchBridge } from "./plan";

function monitor(name: string, x: number, y: number, width: number, height: number, scaleFactor = 1) {
  return { name, position: { x, y }, size: { width, height }, scaleFactor } satisfies TestMonitor;
}

const FULL_HD = monitor("primary", 0, 0, 1920, 1080);

async function windowRect(host: Devhost) {
  const { x, y, width, height } = (await host.state()).window;
  return { x, y, width, height };
}

/**
 * Listens beside the page on the devhost's event stream and counts the events of one name, so
 * that a test knows a notice has reached the page before it moves the page's clock on.
 */
async function watchHostEvents(page: Page, name: string): Promise<() => Promise<number>> {
  await page.evaluate(async (eventName) => {
    const token = new URLSearchParams(location.search).get("token") ?? "";
    const box = globalThis as { __testEventCount?: number };
    box.__testEventCount = 0;
    const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    source.onmessage = (message) => {
      if ((JSON.parse(message.data) as { event: string }).event === eventName) {
        box.__testEventCount = (box.__testEventCount ?? 0) + 1;
      }
    };
    await new Promise((resolve) => {
      source.onopen = resolve;
    });
  }, name);
  return () => page.evaluate(() => (globalThis as { __testEventCount?: number }).__testEventCount ?? 0);
}

let planner: Planner | undefined;

afterEach(async () => {
  await planner?.close();
  planner = undefined;
});

/**
 * Opens the planner on these monitors and settings. The window is first moved away from where
 * the host docks it at start, so that only the page's own placement can bring it to a dock.
 */
async function open(
  monitors: TestMonitor[],
  settings?: Record<string, string>,
  startAt: { x: number; y: number } = { x: 300, y: 300 },
): Promise<Planner> {
  planner = await openPlanner({
    now: new Date(2026, 11, 14, 9, 0, 0),
    seed: async (host) => {
      await host.setMonitors(monitors);
      await host.moveWindow(startAt);
      if (settings) await storeSettings(host, settings);
    },
  });
  expect(await planner.page.locator(".fatal").count()).toBe(0);
  return planner;
}

function geometry(x: number, y: number, width: number, height: number): string {
  return JSON.stringify({ x, y, width, height });
}

describe("the first start", () => {
  it.each<[string, TestMonitor, { x: number; y: number; width: number; height: number }]>([
    ["scale 1 on 1920×1080", FULL_HD, { x: 1504, y: 40, width: 400, height: 720 }],
    [
      "scale 1.25 on 1920×1080",
      monitor("p", 0, 0, 1920, 1080, 1.25),
      { x: 1400, y: 50, width: 500, height: 900 },
    ],
    [
      "scale 1.5 on 2560×1440",
      monitor("p", 0, 0, 2560, 1440, 1.5),
      { x: 1936, y: 60, width: 600, height: 1080 },
    ],
  ])(
    "docks the window at the primary monitor's top right, %s, and stores layout 4",
    async (_, m, expected) => {
      const { host } = await open([m]);
      expect(await windowRect(host)).toEqual(expected);
      expect(await setting(host, "window_layout_version")).toBe("4");
    },
  );

  // The devhost's monitors stand in for a small laptop screen and its taskbar: the work area is
  // what Windows' rcWork and GDK's monitor work area report, the screen less the bar.
  it.each<[string, TestMonitor, { x: number; y: number; width: number; height: number }]>([
    [
      "1280×720 with a 40-pixel taskbar below: as tall as fits above it",
      {
        ...monitor("p", 0, 0, 1280, 720),
        workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 680 } },
      },
      { x: 864, y: 40, width: 400, height: 640 },
    ],
    [
      "1366×768 with a 40-pixel panel above: below the panel",
      {
        ...monitor("p", 0, 0, 1366, 768),
        workArea: { position: { x: 0, y: 40 }, size: { width: 1366, height: 728 } },
      },
      { x: 950, y: 80, width: 400, height: 688 },
    ],
    [
      "1920×1080 at 150 % with a 48-pixel taskbar below",
      {
        ...monitor("p", 0, 0, 1920, 1080, 1.5),
        workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1008 } },
      },
      { x: 1296, y: 60, width: 600, height: 948 },
    ],
  ])("fits the window inside the work area, %s", async (_, m, expected) => {
    const { host } = await open([m]);
    expect(await windowRect(host)).toEqual(expected);
  });

  it("docks on the primary monitor when the window has opened on another one", async () => {
    const { host } = await open([FULL_HD, monitor("left", -2560, 0, 2560, 1440, 1.5)], undefined, {
      x: -1000,
      y: 300,
    });
    const { x, y } = await windowRect(host);
    expect({ x, y }).toEqual({ x: 1504, y: 40 });
  });
});

describe("a stored geometry", () => {
  it("of an older layout is deleted and the window docked", async () => {
    const { host } = await open([FULL_HD], {
      window_layout_version: "3",
      window_geom: geometry(100, 200, 400, 600),
    });
    expect(await windowRect(host)).toEqual({ x: 1504, y: 40, width: 400, height: 720 });
    expect(await setting(host, "window_layout_version")).toBe("4");
    // Gone, or (if placement's own move was noticed late) replaced by the docked place.
    expect([undefined, geometry(1504, 40, 400, 720)]).toContain(await setting(host, "window_geom"));
  });

  it.each<[string, TestMonitor, string, { x: number; y: number; width: number; height: number }]>([
    [
      "at scale 1, with the width forced to 400",
      FULL_HD,
      geometry(100, 200, 480, 600),
      { x: 100, y: 200, width: 400, height: 600 },
    ],
    [
      "at scale 1.5, in logical pixels",
      monitor("p", 0, 0, 2560, 1440, 1.5),
      geometry(100, 200, 480, 600),
      { x: 150, y: 300, width: 600, height: 900 },
    ],
  ])("is restored %s", async (_, m, stored, expected) => {
    const { host } = await open([m], { window_layout_version: "4", window_geom: stored });
    expect(await windowRect(host)).toEqual(expected);
  });

  it("without x sets only the size and leaves the window where the shell opened it", async () => {
    const { host } = await open(
      [FULL_HD],
      { window_layout_version: "4", window_geom: '{"y":200,"width":400,"height":600}' },
      { x: 300, y: 250 },
    );
    expect(await windowRect(host)).toEqual({ x: 300, y: 250, width: 400, height: 600 });
  });

  it.each<[string, string]>([
    ["a bare number", "600"],
    ["JSON null", "null"],
    ["text that is not JSON", "{x:100"],
    ["an empty value", ""],
    ["a negative height", '{"height":-1}'],
    ["every member of the wrong type", '{"x":"left","y":null,"width":[],"height":-720}'],
    ["a height of zero", '{"x":100,"y":200,"width":400,"height":0}'],
    ["a height past the window's limit", '{"x":100,"y":200,"width":400,"height":100000}'],
  ])("that is %s counts as none and the window is docked", async (_, stored) => {
    const { host } = await open([FULL_HD], { window_layout_version: "4", window_geom: stored });
    expect(await windowRect(host)).toEqual({ x: 1504, y: 40, width: 400, height: 720 });
  });
});

describe("a stored place off every attached monitor", () => {
  const LEFT = monitor("left", -1920, 0, 1920, 1080);

  it.each<[string, TestMonitor[], string, { x: number; y: number; width: number; height: number }]>([
    [
      "far beyond the only monitor: docked",
      [FULL_HD],
      geometry(5000, 5000, 400, 600),
      { x: 1504, y: 40, width: 400, height: 720 },
    ],
    [
      "on a monitor left of the primary one: restored exactly",
      [FULL_HD, LEFT],
      geometry(-1500, 100, 400, 720),
      { x: -1500, y: 100, width: 400, height: 720 },
    ],
    [
      "on the left monitor after it was unplugged: docked",
      [FULL_HD],
      geometry(-1500, 100, 400, 720),
      { x: 1504, y: 40, width: 400, height: 720 },
    ],
    [
      "hanging half over the primary monitor's left edge: restored exactly",
      [FULL_HD],
      geometry(-200, 300, 400, 600),
      { x: -200, y: 300, width: 400, height: 600 },
    ],
  ])("%s", async (_, monitors, stored, expected) => {
    const { host } = await open(monitors, { window_layout_version: "4", window_geom: stored });
    expect(await windowRect(host)).toEqual(expected);
  });
});

describe("moving the window", () => {
  it("stores its geometry once, 500 ms after the last move of a burst", async () => {
    const { host, page } = await open([FULL_HD, monitor("left", -1920, 0, 1920, 1080)], {
      window_layout_version: "4",
    });
    // Every write of the geometry row, logged by SQLite itself.
    await exec(host, "CREATE TABLE geom_writes (n INTEGER PRIMARY KEY, value TEXT)");
    for (const event of ["INSERT", "UPDATE"]) {
      await exec(
        host,
        `CREATE TRIGGER log_geom_${event} AFTER ${event} ON settings WHEN NEW.key = 'window_geom'
         BEGIN INSERT INTO geom_writes (value) VALUES (NEW.value); END`,
      );
    }
    const movesSeen = await watchHostEvents(page, "window-moved");
    // Stop the page's clock; a save still pending from placement fires while it jumps.
    const fakeNow = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(fakeNow + 1000);

    const burst = [
      { x: 1400, y: 60 },
      { x: 1200, y: 90 },
      { x: 600, y: 120 },
      { x: -300, y: 150 },
      { x: -1000, y: 180 },
    ];
    const burstTexts = burst.map(({ x, y }) => geometry(x, y, 400, 720));
    const burstWrites = async () => {
      const rows = await selectRows<{ value: string }>(host, "SELECT value FROM geom_writes ORDER BY n");
      return rows.map((row) => row.value).filter((value) => burstTexts.includes(value));
    };

    for (const [i, position] of burst.entries()) {
      await host.moveWindow(position);
      // The page's notice arrives over its event stream; fake time stands still meanwhile.
      await expect.poll(movesSeen).toBe(i + 1);
      if (i < burst.length - 1) await page.clock.runFor(250);
    }
    await page.clock.runFor(499);
    // Room for a write that should not have begun to land, were it under way.
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await burstWrites()).toEqual([]);

    await page.clock.runFor(1);
    await expect.poll(burstWrites).toEqual([burstTexts[burstTexts.length - 1]]);
    expect(await setting(host, "window_geom")).toBe(geometry(-1000, 180, 400, 720));

    await page.clock.runFor(2000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await burstWrites()).toEqual([burstTexts[burstTexts.length - 1]]);
  });

  it("logs a save that fails under its name, and the next move is saved", async () => {
    const opened = await open([FULL_HD], { window_layout_version: "4" });
    const { host, page } = opened;
    const movesSeen = await watchHostEvents(page, "window-moved");
    const fakeNow = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(fakeNow + 1000);
    // The save pending from placement ran during the jump: the failure is for the next one.
    await watchBridge(page).quiet(700);
    await host.failSqlWrites(1);

    await host.moveWindow({ x: 700, y: 60 });
    await expect.poll(movesSeen).toBe(1);
    await page.clock.runFor(500);
    await expect
      .poll(() => opened.consoleMessages.some((m) => m.startsWith("saveGeometry failed: disk I/O error")))
      .toBe(true);
    expect(await setting(host, "window_geom")).not.toBe(geometry(700, 60, 400, 720));

    await host.moveWindow({ x: 800, y: 70 });
    await expect.poll(movesSeen).toBe(2);
    await page.clock.runFor(500);
    await expect.poll(() => setting(host, "window_geom")).toBe(geometry(800, 70, 400, 720));
    expect(opened.consoleMessages.filter((m) => m.startsWith("pageerror"))).toEqual([]);
  });
});
