// What the actions keep between one user's step and the next, in one record. What is shown lives
// in the state record (state/); this is the bookkeeping behind it: the turn in which the page's
// database work runs, which pages hold what the database holds, the changes that can be taken
// back or done again, the day the day watcher saw last and the window's pending save.
import { type DayKey, dayKeyOf } from "../calendar";
import type { TabName } from "../state";
import type { Task } from "../store";

/** One change of one task: the task as it was before and after (null: not there). */
export interface Change {
  before: Task | null;
  after: Task | null;
}

/** What one press of undo takes back: one task's change, or all the tasks one move renumbered. */
export type Step = Change[];

interface Controller {
  /** Settles when the database work asked for so far is done; the next work starts after it. */
  turn: Promise<unknown>;
  /**
   * The pages whose data in the state is what the database held after the latest change. A
   * change empties this set; a page outside it is read before it slides into view.
   */
  currentPages: Set<TabName>;
  /** The user's changes of this session, the latest last, to take back. */
  done: Step[];
  /** The changes taken back, the latest last, to do again. */
  undone: Step[];
  /** The day the day watcher saw last. */
  lastSeenDay: DayKey;
  /** Runs out half a second after the window last moved or changed size; then its place is saved. */
  geometrySave: ReturnType<typeof setTimeout> | undefined;
}

export const controller: Controller = {
  turn: Promise.resolve(),
  currentPages: new Set(),
  done: [],
  undone: [],
  lastSeenDay: dayKeyOf(new Date()),
  geometrySave: undefined,
};

/**
 * Runs `work` once the database work asked for before it is done. Changes, undos, redos, reads
 * of pages and tab switches follow one another in the order they were asked for, so a read never
 * overtakes a change, an older answer never replaces a newer one, and a switch slides in pages
 * that hold every change asked for before it.
 */
export function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const result = controller.turn.then(work);
  controller.turn = result.catch(() => undefined);
  return result;
}
