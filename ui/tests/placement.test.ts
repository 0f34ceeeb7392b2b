import { describe, expect, it } from "vitest";
import type { Monitor } from "../src/shell";
import {
  dockHeight,
  dockPosition,
  geometryText,
  logicalGeometry,
  overlapsAnyMonitor,
  parseStoredGeometry,
  roundHalfUp,
} from "../src/window/placement";

function monitor(x: number, y: number, width: number, height: number, scaleFactor = 1): Monitor {
  return { name: `${width}x${height}@${x},${y}`, position: { x, y }, size: { width, height }, scaleFactor };
}

describe("roundHalfUp", () => {
  it.each<[number, number]>([
    [2.5, 3],
    [-2.5, -2],
    [0.5, 1],
    [-0.5, 0],
    [2.4999, 2],
    [-2.5001, -3],
    [1503.6, 1504],
    [7, 7],
  ])("%d → %d", (value, rounded) => {
    expect(roundHalfUp(value)).toBe(rounded);
  });
});

describe("dockPosition", () => {
  it.each<[string, Monitor, { x: number; y: number }]>([
    ["1 scale 1 on 1920×1080", monitor(0, 0, 1920, 1080, 1), { x: 1504, y: 40 }],
    ["2 scale 1.25 on 1920×1080", monitor(0, 0, 1920, 1080, 1.25), { x: 1400, y: 50 }],
    ["3 scale 1.5 on 2560×1440", monitor(0, 0, 2560, 1440, 1.5), { x: 1936, y: 60 }],
    ["4 a monitor reporting scale 0 counts as 1", monitor(0, 0, 1920, 1080, 0), { x: 1504, y: 40 }],
    [
      "5 a secondary monitor left of and above the origin",
      monitor(-1920, -200, 1920, 1080, 1),
      { x: -416, y: -160 },
    ],
    // 400 × 1.15 = 460, 16 × 1.15 = 18.4 → 18, 40 × 1.15 = 46
    ["6 a scale that needs rounding", monitor(100, 10, 1600, 900, 1.15), { x: 100 + 1600 - 460 - 18, y: 56 }],
    // 16 × 1.0625 = 17, 40 × 1.0625 = 42.5 → 43 (half up), 400 × 1.0625 = 425
    ["7 a half rounded up", monitor(0, 0, 2000, 1000, 1.0625), { x: 2000 - 425 - 17, y: 43 }],
  ])("case %s", (_, m, expected) => {
    expect(dockPosition(m)).toEqual(expected);
  });
});

/** A monitor of this size at the origin with a taskbar or panel of this depth at one edge. */
function withBar(
  width: number,
  height: number,
  scaleFactor: number,
  edge: "bottom" | "top" | "right",
  depth: number,
): Monitor {
  const m = monitor(0, 0, width, height, scaleFactor);
  const workArea = {
    bottom: { position: { x: 0, y: 0 }, size: { width, height: height - depth } },
    top: { position: { x: 0, y: depth }, size: { width, height: height - depth } },
    right: { position: { x: 0, y: 0 }, size: { width: width - depth, height } },
  }[edge];
  return { ...m, workArea };
}

describe("docking inside the work area", () => {
  it.each<[string, Monitor, { x: number; y: number }, number]>([
    // A 14-inch 1920 × 1080 laptop at 150 %: 1280 × 720 logical, a 48-pixel taskbar below.
    [
      "1 1920×1080 at 150 % with a bottom taskbar",
      withBar(1920, 1080, 1.5, "bottom", 72),
      { x: 1296, y: 60 },
      632,
    ],
    [
      "2 1280×720 at 100 % with a bottom taskbar",
      withBar(1280, 720, 1, "bottom", 40),
      { x: 864, y: 40 },
      640,
    ],
    ["3 1280×720 whose host does not say", monitor(0, 0, 1280, 720, 1), { x: 864, y: 40 }, 680],
    ["4 1366×768 with a bottom taskbar", withBar(1366, 768, 1, "bottom", 40), { x: 950, y: 40 }, 688],
    ["5 1366×768 with a top panel", withBar(1366, 768, 1, "top", 40), { x: 950, y: 80 }, 688],
    ["6 1366×768 with a taskbar at the right", withBar(1366, 768, 1, "right", 62), { x: 888, y: 40 }, 720],
    [
      "7 1920×1080 with a bottom taskbar keeps 720",
      withBar(1920, 1080, 1, "bottom", 40),
      { x: 1504, y: 40 },
      720,
    ],
    ["8 never below the minimum of 420", withBar(800, 440, 1, "bottom", 40), { x: 384, y: 40 }, 420],
  ])("case %s", (_, m, position, height) => {
    expect(dockPosition(m)).toEqual(position);
    expect(dockHeight(m)).toBe(height);
    if (height > 420) {
      // Inside the work area, bottom included.
      const area = m.workArea ?? { position: m.position, size: m.size };
      const bottom = position.y + Math.round(height * m.scaleFactor);
      expect(bottom).toBeLessThanOrEqual(area.position.y + area.size.height);
    }
  });
});

describe("logicalGeometry", () => {
  it.each<[string, [number, number, number, number], number, [number, number, number, number]]>([
    ["1 scale 1", [1504, 40, 400, 720], 1, [1504, 40, 400, 720]],
    ["2 scale 1.5", [150, 300, 600, 900], 1.5, [100, 200, 400, 600]],
    ["3 halves round up, also when negative", [-5, 5, 401, 901], 2, [-2, 3, 201, 451]],
    ["4 a window left of the primary monitor", [-1500, 100, 400, 720], 1, [-1500, 100, 400, 720]],
    ["5 scale 0 counts as 1", [10, 20, 400, 720], 0, [10, 20, 400, 720]],
  ])("case %s", (_, [x, y, width, height], scale, [ex, ey, ew, eh]) => {
    expect(logicalGeometry({ x, y }, { width, height }, scale)).toEqual({
      x: ex,
      y: ey,
      width: ew,
      height: eh,
    });
  });
});

describe("geometryText", () => {
  it("writes x, y, width and height in that order, as whole numbers", () => {
    expect(geometryText({ height: 600, width: 400, y: -20, x: 100 })).toBe(
      '{"x":100,"y":-20,"width":400,"height":600}',
    );
  });
});

describe("parseStoredGeometry", () => {
  it.each<[string, string | null, ReturnType<typeof parseStoredGeometry>]>([
    ["1 missing", null, null],
    ["2 empty", "", null],
    ["3 not JSON", "{x: 1", null],
    ["4 JSON null", "null", null],
    ["5 a bare number", "600", null],
    ["6 an array", "[100, 200, 400, 600]", null],
    ["7 an object without height", '{"x":100,"y":200,"width":400}', null],
    ["8 a height given as text", '{"x":100,"y":200,"width":400,"height":"600"}', null],
    ["9 a string", '"600"', null],
    [
      "10 complete",
      '{"x":100,"y":200,"width":480,"height":600}',
      { x: 100, y: 200, width: 480, height: 600 },
    ],
    ["11 without x", '{"y":200,"width":400,"height":600}', { y: 200, width: 400, height: 600 }],
    ["12 height only", '{"height":600}', { height: 600 }],
    ["13 x as text is no x", '{"x":"100","y":200,"height":600}', { y: 200, height: 600 }],
    [
      "14 negative x",
      '{"x":-1500,"y":100,"width":400,"height":720}',
      { x: -1500, y: 100, width: 400, height: 720 },
    ],
    ["15 negative height", '{"height":-1}', null],
    ["16 zero height", '{"x":100,"y":200,"width":400,"height":0}', null],
    ["17 every member of the wrong type", '{"x":"left","y":null,"width":[],"height":-720}', null],
    ["18 a huge height", '{"x":100,"y":200,"width":400,"height":1e308}', null],
    ["19 just below the window's limits", '{"height":419}', null],
    ["20 just above the window's limits", '{"height":1201}', null],
    ["21 a height too large for JSON numbers", '{"height":1e400}', null],
    ["22 NaN-like text", '{"height":"NaN"}', null],
    ["23 a height that is an object", '{"height":{"value":600}}', null],
    ["24 the smallest height", '{"height":420}', { height: 420 }],
    ["25 the largest height", '{"height":1200}', { height: 1200 }],
    ["26 x without y keeps the height only", '{"x":100,"height":600}', { x: 100, height: 600 }],
  ])("case %s", (_, text, expected) => {
    expect(parseStoredGeometry(text)).toEqual(expected);
  });
});

describe("overlapsAnyMonitor", () => {
  const primary = monitor(0, 0, 1920, 1080);
  const leftOfPrimary = monitor(-1920, 0, 1920, 1080);
  const hiDpiRight = monitor(1920, 0, 3840, 2160, 2); // logical 960..2880 × 0..1080

  it.each<[string, number, number, number, Monitor[], boolean]>([
    ["1 fully on the primary monitor", 100, 200, 600, [primary], true],
    ["2 far outside every monitor", 5000, 5000, 600, [primary], false],
    ["3 on a monitor left of the primary one", -1500, 100, 720, [primary, leftOfPrimary], true],
    ["4 left of the primary one after that monitor was unplugged", -1500, 100, 720, [primary], false],
    ["5 partly on the monitor at its left edge", -300, 100, 720, [primary], true],
    ["6 touching the right edge only", 1920, 100, 720, [primary], false],
    ["7 one pixel over the right edge", 1919, 100, 720, [primary], true],
    ["8 touching the bottom edge only", 100, 1080, 720, [primary], false],
    ["9 above the monitor, its bottom one pixel in", 100, -719, 720, [primary], true],
    // physical 1920 at scale 2 starts at logical 960: a window at 2000 lies on it
    ["10 on a scaled monitor, in its logical area", 2000, 500, 720, [primary, hiDpiRight], true],
    ["11 beyond the scaled monitor's logical right edge", 2880, 500, 720, [primary, hiDpiRight], false],
  ])("case %s", (_, x, y, height, monitors, expected) => {
    expect(overlapsAnyMonitor(x, y, height, monitors)).toBe(expected);
  });
});
