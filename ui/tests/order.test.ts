// Where a moved task lands: a table of moves over small lists, and a long run of splits at one
// place until the list has to be numbered again, which must keep every task's place.
import { describe, expect, it } from "vitest";
import { applyOrder, orderBetween, type Placed, reorder } from "../src/order";

function list(...orders: number[]): Placed[] {
  return orders.map((orderIndex, i) => ({ id: String.fromCharCode(97 + i), orderIndex }));
}

const ids = (tasks: readonly Placed[]) => tasks.map((task) => task.id).join("");

describe("orderBetween", () => {
  it.each([
    [1, "an empty list", [], 0, 1],
    [2, "at the top", [1, 2, 3], 0, 0],
    [3, "at the end", [1, 2, 3], 3, 4],
    [4, "between two rows", [1, 2, 3], 1, 1.5],
    [5, "between fractions", [1, 1.5, 2], 2, 1.75],
    [6, "between negative numbers", [-3, -1], 1, -2],
    [7, "between equal neighbours (after a roll-over)", [2, 2], 1, null],
    [8, "between neighbours too close to split", [1, 1 + 1e-12], 1, null],
  ] as const)("%i: %s", (_n, _what, orders, at, expected) => {
    expect(orderBetween(orders, at)).toBe(expected);
  });
});

describe("reorder", () => {
  it.each([
    [1, "below its neighbour", list(1, 2, 3), "a", "c", "bac", [{ id: "a", orderIndex: 2.5 }]],
    [2, "to the top", list(1, 2, 3), "c", "a", "cab", [{ id: "c", orderIndex: 0 }]],
    [3, "to the end", list(1, 2, 3), "a", null, "bca", [{ id: "a", orderIndex: 4 }]],
    [4, "onto its own place", list(1, 2, 3), "b", "c", "abc", []],
    [5, "before itself", list(1, 2, 3), "b", "b", "abc", []],
    [6, "the last one to the end", list(1, 2, 3), "c", null, "abc", []],
    [7, "a task not in the list", list(1, 2), "z", "a", "ab", []],
    [8, "before a task not in the list", list(1, 2), "a", "z", "ab", []],
  ] as const)("%i: %s", (_n, _what, tasks, id, beforeId, order, writes) => {
    const result = reorder(tasks, id, beforeId);
    expect(result).toEqual(writes);
    expect(ids(applyOrder(tasks, result))).toBe(order);
  });

  it("numbers the list again between equal neighbours, in the new order", () => {
    const tasks = list(1, 2, 2, 3);
    const writes = reorder(tasks, "d", "c");
    expect(writes).toEqual([
      { id: "a", orderIndex: 1 },
      { id: "b", orderIndex: 2 },
      { id: "d", orderIndex: 3 },
      { id: "c", orderIndex: 4 },
    ]);
    expect(ids(applyOrder(tasks, writes))).toBe("abdc");
  });

  it("keeps every task's place through many splits at one spot, renumbering when they run out", () => {
    // Each move puts the last task between the first two: the gap there halves every time.
    let tasks = list(1, 2, 3, 4);
    const expected = ["a", "b", "c", "d"];
    let renumbered = 0;
    for (let move = 0; move < 200; move++) {
      const last = tasks[tasks.length - 1].id;
      const writes = reorder(tasks, last, tasks[1].id);
      if (writes.length > 1) renumbered += 1;
      tasks = applyOrder(tasks, writes);
      expected.splice(expected.indexOf(last), 1);
      expected.splice(1, 0, last);
      expect(ids(tasks)).toBe(expected.join(""));
      const orders = tasks.map((task) => task.orderIndex);
      expect(orders).toEqual([...orders].sort((x, y) => x - y));
      expect(new Set(orders).size).toBe(orders.length);
    }
    expect(renumbered).toBeGreaterThan(0);
  });
});
