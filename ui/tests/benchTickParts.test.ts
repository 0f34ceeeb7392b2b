// The benchmark's split of each engine's own record of a tick into its parts: the rows of
// "where a tick's time goes" are only as true as this reading of WebKit's timeline and Chromium's
// trace.
import { describe, expect, it } from "vitest";
import { splitTicks, splitTrace, type TimelineRecord, type TraceEvent } from "../../bench/src/tickrecords";

/** A record from `at` for `ms` milliseconds (the timeline counts in seconds). */
function record(
  type: string,
  at: number,
  ms: number,
  data = {},
  children: TimelineRecord[] = [],
): TimelineRecord {
  return { type, startTime: at / 1000, endTime: (at + ms) / 1000, data, children };
}

function frame(at: number, ms: number, children: TimelineRecord[]): TimelineRecord {
  return record("RenderingFrame", at, ms, {}, children);
}

const dispatch = (event: string, at: number) => record("EventDispatch", at, 0.01, { type: event });
const paint = (at: number, ms: number, w: number, h: number) =>
  record("Paint", at, ms, { clip: [0, 0, w, 0, w, h, 0, h] });

describe("splitTicks", () => {
  const cases: { name: string; records: TimelineRecord[]; probe: number[]; expected: object[] }[] = [
    {
      name: "1. a page without press listeners: click, a style frame, the painting frame",
      records: [
        frame(0, 0.2, [dispatch("click", 0.05)]),
        frame(1, 0.15, [record("RecalculateStyles", 1, 0.14)]),
        frame(2, 0.3, [paint(2.1, 0.1, 18, 18)]),
      ],
      probe: [2.5],
      expected: [
        {
          probe: 2.5,
          press: 0,
          click: 0.2,
          style: 0.14,
          layout: 0,
          paint: 0.1,
          other: 0.21,
          paintedPixels: 324,
        },
      ],
    },
    {
      name: "2. two ticks with a press frame each, a pointer move before the first",
      records: [
        frame(0, 0.3, [dispatch("pointermove", 0.1)]),
        frame(10, 0.8, [dispatch("pointerdown", 10.1), dispatch("mousedown", 10.3)]),
        frame(11, 1.0, [dispatch("pointerup", 11.1), dispatch("click", 11.2)]),
        frame(13, 2.0, [record("Layout", 13, 0.4), paint(13.5, 1.5, 355, 106)]),
        frame(100, 0.5, [dispatch("pointerdown", 100.1)]),
        frame(101, 1.2, [dispatch("click", 101.1)]),
        frame(102, 0.2, [record("RecalculateStyles", 102, 0.2)]),
        frame(103, 1.0, [paint(103, 0.9, 10, 10)]),
      ],
      probe: [5.5, 6],
      expected: [
        {
          probe: 5.5,
          press: 0.8,
          click: 1.0,
          style: 0,
          layout: 0.4,
          paint: 1.5,
          other: 0.1,
          paintedPixels: 37630,
        },
        {
          probe: 6,
          press: 0.5,
          click: 1.2,
          style: 0.2,
          layout: 0,
          paint: 0.9,
          other: 0.1,
          paintedPixels: 100,
        },
      ],
    },
    {
      name: "3. a click whose frame never came: no tick is made up",
      records: [
        frame(0, 0.2, [dispatch("click", 0.05)]),
        frame(1, 0.15, [record("RecalculateStyles", 1, 0.14)]),
      ],
      probe: [3],
      expected: [],
    },
  ];
  for (const { name, records, probe, expected } of cases) {
    it(name, () => {
      const ticks = splitTicks(records, probe);
      expect(ticks).toHaveLength(expected.length);
      ticks.forEach((tick, i) => {
        for (const [part, value] of Object.entries(expected[i])) {
          expect(tick[part as keyof typeof tick], `tick ${i + 1}, ${part}`).toBeCloseTo(value as number, 6);
        }
      });
    });
  }
});

describe("splitTrace", () => {
  const main = (name: string, ts: number, dur: number, data?: object): TraceEvent => ({
    name,
    ph: "X",
    ts,
    dur,
    pid: 1,
    tid: 7,
    args: data ? { data } : undefined,
  });

  it("gives each event's own time to the part its name or the event around it names, click to the task after the frame", () => {
    const parts = splitTrace([
      main("RunTask", -500, 100),
      main("EventDispatch", 0, 500, { type: "click" }),
      main("FunctionCall", 10, 300),
      main("ParseHTML", 50, 100),
      main("ResourceFetcher::requestResource", 350, 100),
      { ...main("Paint", 400, 50), tid: 8 },
      main("ProxyMain::BeginMainFrame", 1000, 600),
      main("Paint", 1100, 200),
      main("Layout", 1350, 100),
      main("RunTask", 1700, 50),
      main("RunTask", 2000, 400),
    ]);
    expect(parts).toHaveLength(1);
    const expected = {
      total: 1.75,
      script: 0.3,
      markup: 0.1,
      bridge: 0.1,
      paint: 0.2,
      layout: 0.1,
      style: 0,
      input: 0,
      other: 0.35,
    };
    for (const [part, value] of Object.entries(expected)) {
      expect(parts[0][part as keyof (typeof parts)[0]], part).toBeCloseTo(value, 6);
    }
  });

  it("makes nothing of a click that no frame followed", () => {
    expect(splitTrace([main("EventDispatch", 0, 500, { type: "click" }), main("RunTask", 600, 50)])).toEqual(
      [],
    );
  });
});
