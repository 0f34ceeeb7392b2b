// The user's own changes in this session, to take back and to do again: each one is a task (or
// the several tasks of one move) as it was before and as it was after (null: not there). Undo
// writes the earlier form back, redo the later one. Only the fields the change touched are
// written back over an existing row, so what happened since to the others (the roll-over moving
// an unfinished task on) stays.
import { deleteTask, getTask, putTask, type Task } from "../store";

interface Change {
  before: Task | null;
  after: Task | null;
}

/** What one press of undo takes back: one task's change, or all the tasks one move renumbered. */
type Step = Change[];

/** Enough for a session's slips; the oldest go first. */
const LIMIT = 100;

const done: Step[] = [];
const undone: Step[] = [];

const FIELDS = ["title", "date", "completed", "createdAt", "orderIndex", "originalDate"] as const;

let turn: Promise<unknown> = Promise.resolve();

/**
 * Runs changes, undos and redos one after the other: an undo pressed while a change is still
 * being written waits for that change, and then takes back that one.
 */
export function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const result = turn.then(work);
  turn = result.catch(() => undefined);
  return result;
}

/** Remembers a change the user made; a new change ends what could be redone. */
export function recordChange(before: Task | null, after: Task | null): void {
  recordChanges([{ before, after }]);
}

/** Remembers changes of several tasks made together, to be taken back together. */
export function recordChanges(changes: readonly Change[]): void {
  const step = changes.filter((change) => change.before !== null || change.after !== null);
  if (step.length === 0) return;
  done.push(step);
  if (done.length > LIMIT) done.shift();
  undone.length = 0;
}

/** Turns the task from the form `from` into the form `to`. */
async function write(from: Task | null, to: Task | null): Promise<void> {
  if (to === null) {
    if (from !== null) await deleteTask(from.id);
    return;
  }
  const current = from === null ? null : await getTask(to.id);
  if (current === null) {
    await putTask(to);
    return;
  }
  const target: Task = { ...current };
  for (const field of FIELDS) {
    if (from === null || from[field] !== to[field]) Object.assign(target, { [field]: to[field] });
  }
  await putTask(target);
}

/**
 * Writes the latest change of `from` back (undo) or again (redo) and moves it to `to`; false when
 * `from` is empty. A failed write leaves it where it was, to be tried again.
 */
async function replay(from: Step[], to: Step[], again: boolean): Promise<boolean> {
  const step = from.pop();
  if (!step) return false;
  try {
    if (again) for (const change of step) await write(change.before, change.after);
    else for (const change of [...step].reverse()) await write(change.after, change.before);
  } catch (error) {
    from.push(step);
    throw error;
  }
  to.push(step);
  return true;
}

/** Takes back the latest change; false when there is none. */
export function undoChange(): Promise<boolean> {
  return replay(done, undone, false);
}

/** Does the latest taken-back change again; false when there is none. */
export function redoChange(): Promise<boolean> {
  return replay(undone, done, true);
}

/** Forgets everything. For tests. */
export function clearHistory(): void {
  done.length = 0;
  undone.length = 0;
}
