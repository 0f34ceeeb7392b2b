// The user's own changes in this session, to take back and to do again: each one is a task as it
// was before and as it was after (null: not there). Undo writes the earlier form back, redo the
// later one. Only the fields the change touched are written back over an existing row, so what
// happened since to the others (the roll-over moving an unfinished task on) stays.
import { deleteTask, getTask, putTask, type Task } from "../store";

interface Change {
  before: Task | null;
  after: Task | null;
}

/** Enough for a session's slips; the oldest go first. */
const LIMIT = 100;

const done: Change[] = [];
const undone: Change[] = [];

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
  if (before === null && after === null) return;
  done.push({ before, after });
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

/** Takes back the latest change; false when there is none. */
export async function undoChange(): Promise<boolean> {
  const change = done.pop();
  if (!change) return false;
  try {
    await write(change.after, change.before);
  } catch (error) {
    done.push(change);
    throw error;
  }
  undone.push(change);
  return true;
}

/** Does the latest taken-back change again; false when there is none. */
export async function redoChange(): Promise<boolean> {
  const change = undone.pop();
  if (!change) return false;
  try {
    await write(change.before, change.after);
  } catch (error) {
    undone.push(change);
    throw error;
  }
  done.push(change);
  return true;
}

/** Forgets everything. For tests. */
export function clearHistory(): void {
  done.length = 0;
  undone.length = 0;
}
