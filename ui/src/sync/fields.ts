// What sync compares of a task: its columns, apart from the id (the to-do's UID).
import type { DayKey } from "../calendar";

export interface TaskFields {
  title: string;
  /** null: undecided (no DUE). */
  date: DayKey | null;
  completed: boolean;
  createdAt: number;
  orderIndex: number;
  originalDate: DayKey | null;
}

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
