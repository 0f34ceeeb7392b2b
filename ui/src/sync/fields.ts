// What sync compares of a task: its columns, apart from the id (the to-do's UID).
import type { Task } from "../store";

/** A task's columns but its id; a null date is undecided (no DUE). */
export type TaskFields = Omit<Task, "id">;

export const FIELD_NAMES = ["title", "date", "completed", "createdAt", "orderIndex", "originalDate"] as const;

export type FieldName = (typeof FIELD_NAMES)[number];

/**
 * Whether a field is the same on both. The creation time counts to the second, as a to-do's
 * CREATED keeps it: the server's copy of a task made here differs from the row below that.
 */
export function sameField(name: FieldName, a: TaskFields, b: TaskFields): boolean {
  if (name === "createdAt") return Math.floor(a.createdAt / 1000) === Math.floor(b.createdAt / 1000);
  return a[name] === b[name];
}

export function sameFields(a: TaskFields, b: TaskFields): boolean {
  return FIELD_NAMES.every((name) => sameField(name, a, b));
}

export function fieldsOf(task: TaskFields): TaskFields {
  return {
    title: task.title,
    date: task.date,
    completed: task.completed,
    createdAt: task.createdAt,
    orderIndex: task.orderIndex,
    originalDate: task.originalDate,
  };
}
