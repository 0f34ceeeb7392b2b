// Where a moved task goes among the tasks of its list. A task's place is its orderIndex, a real
// number, so a move writes one number between its new neighbours; only when the two are too close
// to split (or equal, as the roll-over leaves them) is the whole list numbered again.

/** A task as its list orders it. */
export interface Placed {
  id: string;
  orderIndex: number;
}

/** One write of a move: this task gets this orderIndex. */
export type OrderWrite = Placed;

/** Neighbours closer than this are not split further: the list is numbered 1, 2, 3… instead. */
export const MIN_GAP = 1e-9;

/**
 * The orderIndex for a task put at position `at` among `orders` (the other tasks of its list, in
 * their shown order); null when no number lies safely between the neighbours there.
 */
export function orderBetween(orders: readonly number[], at: number): number | null {
  const before = at > 0 ? orders[at - 1] : undefined;
  const after = at < orders.length ? orders[at] : undefined;
  if (before === undefined && after === undefined) return 1;
  if (before === undefined) return (after as number) - 1;
  if (after === undefined) return before + 1;
  if (!(after - before > MIN_GAP)) return null;
  const middle = before + (after - before) / 2;
  return middle > before && middle < after ? middle : null;
}

/**
 * The writes that move task `id` of `list` (in its shown order) to just before the task
 * `beforeId` (null: to the end): one write, or the whole list numbered again in its new order.
 * Empty when the task is not in the list or is already there.
 */
export function reorder(list: readonly Placed[], id: string, beforeId: string | null): OrderWrite[] {
  const from = list.findIndex((task) => task.id === id);
  if (from < 0 || beforeId === id) return [];
  const others = list.filter((task) => task.id !== id);
  const at = beforeId === null ? others.length : others.findIndex((task) => task.id === beforeId);
  if (at < 0 || at === from) return [];
  const value = orderBetween(
    others.map((task) => task.orderIndex),
    at,
  );
  if (value !== null) return [{ id, orderIndex: value }];
  const ordered = [...others.slice(0, at), list[from], ...others.slice(at)];
  return ordered.map((task, i) => ({ id: task.id, orderIndex: i + 1 }));
}

/** The list with the writes applied, in the order the store reads it back. */
export function applyOrder<T extends Placed>(list: readonly T[], writes: readonly OrderWrite[]): T[] {
  const written = new Map(writes.map((write) => [write.id, write.orderIndex]));
  return list
    .map((task, i) => ({ task: { ...task, orderIndex: written.get(task.id) ?? task.orderIndex }, i }))
    .sort((a, b) => a.task.orderIndex - b.task.orderIndex || a.i - b.i)
    .map(({ task }) => task);
}
