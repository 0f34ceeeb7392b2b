// What sync compares of a task: its columns, apart from the id (the to-do's UID).
import type { Task } from "../store";

/** A task's columns but its id; a null date is undecided (no DUE). */
export type TaskFields = Omit<Task, "id">;

export const FIELD_NAMES = ["title", "date", "completed", "createdAt", "orderIndex", "originalDate"] as const;

export function sameFields(a: TaskFields, b: TaskFields): boolean {
  return FIELD_NAMES.every((name) => a[name] === b[name]);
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
