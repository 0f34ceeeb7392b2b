// The user's own changes in this session, to take back and to do again: each one is a task (or
// the several tasks of one move) as it was before and as it was after (null: not there). Undo writes the earlier form back, redo the
// later one. Only the fields the change touched are written back over an existing row, so what
// happened since to the others (the roll-over moving an unfinished task on) stays.
//
// Changes, undos and redos run in the controller's turn: an undo pressed while a change is still
// being written waits for that change, and then takes back that one.
import { deleteTask, getTask, putTask, type Task } from "../store";
import { type Change, controller, type Step } from "./controller";

/** Enough for a session's slips; the oldest go first. */
const LIMIT = 100;

const FIELDS = ["title", "date", "completed", "createdAt", "orderIndex", "originalDate"] as const;

function sameTask(a: Task | null, b: Task | null): boolean {
  if (a === null || b === null) return a === b;
  return a.id === b.id && FIELDS.every((field) => a[field] === b[field]);
}

/**
 * Remembers a change the user made; a new change ends what could be redone. The same change
 * again right after it (a second click on a row before the page has read the first one back
 * sets the same value again) is not a second step to take back.
 */
export function recordChange(before: Task | null, after: Task | null): void {
  recordChanges([{ before, after }]);
}

function sameStep(a: Step, b: Step): boolean {
  return (
    a.length === b.length &&
    a.every((c, i) => sameTask(c.before, b[i].before) && sameTask(c.after, b[i].after))
  );
}

/** Remembers changes of several tasks made together (one move), to be taken back together. */
export function recordChanges(changes: readonly Change[]): void {
  const step = changes.filter((change) => change.before !== null || change.after !== null);
  if (step.length === 0) return;
  const { done, undone } = controller;
  const latest = done.at(-1);
  if (!latest || !sameStep(latest, step)) {
    done.push(step);
    if (done.length > LIMIT) done.shift();
  }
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
  return replay(controller.done, controller.undone, false);
}

/** Does the latest taken-back change again; false when there is none. */
export function redoChange(): Promise<boolean> {
  return replay(controller.undone, controller.done, true);
}
