// Titles, ids and the row mapping: no database needed.
import { describe, expect, it } from "vitest";
import { newTaskId, rowToTask, trimTitle } from "../../src/store";

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const D = 20801; // 2026-12-14, a Monday

describe("trimTitle", () => {
  it.each([
    ["1 ideographic spaces", "\u3000\u3000买菜\u3000", "买菜"],
    ["2 ASCII white space and no-break space", " \t\n写周报\r\n\u00a0", "写周报"],
    ["3 separators and BOM; inner space kept", "\ufeff\u2028a\u3000 b\u2029\u205f", "a\u3000 b"],
    ["4 the U+2000 to U+200A range, U+1680, U+202F", "\u2000\u1680x\u200a\u202f", "x"],
    ["5 vertical tab and form feed", "\v\fy\f\v", "y"],
    ["6 zero-width space is no white space", "\u200b零宽\u200b", "\u200b零宽\u200b"],
    ["7 next line is not in the set", "\u0085z\u0085", "\u0085z\u0085"],
    [
      "8 all white space",
      "\t\n\v\f\r \u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000\ufeff",
      "",
    ],
    ["9 empty", "", ""],
  ])("case %s", (_, raw, trimmed) => {
    expect(trimTitle(raw)).toBe(trimmed);
  });
});

describe("newTaskId", () => {
  it("draws distinct lowercase version-4 UUIDs", () => {
    const ids = Array.from({ length: 500 }, newTaskId);
    for (const id of ids) expect(id).toMatch(UUID_V4);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("rowToTask", () => {
  it.each([
    ["1 not done, dated", { completed: 0, date: D, originalDate: D - 1 }, false, D, D - 1],
    ["2 done", { completed: 1, date: D, originalDate: D }, true, D, D],
    ["3 any other stored flag counts as done", { completed: 2, date: D, originalDate: D }, true, D, D],
    ["4 undecided", { completed: 0, date: null, originalDate: null }, false, null, null],
    ["5 row of an older layout", { completed: 0, date: D }, false, D, null],
  ])("case %s", (_, fields, completed, date, originalDate) => {
    const task = rowToTask({ id: "a", title: "t", createdAt: 5, orderIndex: 1.5, ...fields });
    expect(task).toEqual({
      id: "a",
      title: "t",
      createdAt: 5,
      orderIndex: 1.5,
      completed,
      date,
      originalDate,
    });
  });
});
