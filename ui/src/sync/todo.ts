// A task as an iCalendar to-do and back, through ical.js: only the properties a task maps to
// are ever set or removed, so whatever else the object holds (a description, a priority, alarms,
// a recurrence, other components) goes back to the server as it came.
//   task id ↔ UID · title ↔ SUMMARY · day ↔ DUE;VALUE=DATE · done ↔ STATUS:COMPLETED + COMPLETED ·
//   created ↔ CREATED · order ↔ X-ZEFKO-ORDER · planned day ↔ X-ZEFKO-PLANNED
import ICAL from "ical.js";
import { type DayKey, dayKeyOf } from "../calendar";
import { FIELD_NAMES, type TaskFields } from "./fields";

const MS_PER_DAY = 86_400_000;
const ORDER = "x-zefko-order";
const PLANNED = "x-zefko-planned";
/** The title of a to-do made elsewhere without one. */
export const UNTITLED = "无标题";

/** What a to-do says about each field; null where it says nothing. */
export type TodoFields = { [K in keyof TaskFields]: TaskFields[K] | null };

export interface ReadTodo {
  uid: string;
  fields: TodoFields;
  /** When the server's copy last changed (LAST-MODIFIED, else DTSTAMP), ms; null when neither. */
  changedAt: number | null;
}

function dayKeyOfDate(year: number, month: number, day: number): DayKey {
  return Date.UTC(year, month - 1, day) / MS_PER_DAY;
}

function dateText(day: DayKey): string {
  const d = new Date(day * MS_PER_DAY);
  const pad = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
}

function readDay(text: string): DayKey | null {
  const m = /^(\d{4})-?(\d{2})-?(\d{2})/.exec(text.trim());
  return m ? dayKeyOfDate(Number(m[1]), Number(m[2]), Number(m[3])) : null;
}

// A date-time falls on its local day: a UTC one is converted, a floating one or one in a named
// zone is read as the wall clock it names.
function dayOfTime(time: ICAL.Time): DayKey {
  if (!time.isDate && time.zone === ICAL.Timezone.utcTimezone) return dayKeyOf(time.toJSDate());
  return dayKeyOfDate(time.year, time.month, time.day);
}

function timeMs(value: unknown): number | null {
  return value instanceof ICAL.Time ? value.toJSDate().getTime() : null;
}

function utcTime(ms: number): ICAL.Time {
  return ICAL.Time.fromJSDate(new Date(ms), true);
}

/** The to-do of an object: the master (no RECURRENCE-ID) when a series carries overrides. */
function mainTodo(calendar: ICAL.Component): ICAL.Component | null {
  const todos = calendar.getAllSubcomponents("vtodo");
  return todos.find((t) => !t.hasProperty("recurrence-id")) ?? todos[0] ?? null;
}

export function parseCalendar(text: string): ICAL.Component {
  return new ICAL.Component(ICAL.parse(text) as unknown[]);
}

/** Reads a to-do object; null when it holds no to-do or is not iCalendar at all. */
export function readTodo(text: string): ReadTodo | null {
  let calendar: ICAL.Component;
  try {
    calendar = parseCalendar(text);
  } catch {
    return null;
  }
  const todo = mainTodo(calendar);
  if (!todo) return null;
  const uid = todo.getFirstPropertyValue("uid");
  if (typeof uid !== "string" || uid === "") return null;
  const summary = todo.getFirstPropertyValue("summary");
  const due = todo.getFirstPropertyValue("due");
  const status = todo.getFirstPropertyValue("status");
  const order = Number(todo.getFirstPropertyValue(ORDER));
  const planned = todo.getFirstPropertyValue(PLANNED);
  // DTSTAMP is no creation time: it changes with every write.
  const created = timeMs(todo.getFirstPropertyValue("created"));
  const completed =
    (typeof status === "string" && status.toUpperCase() === "COMPLETED") ||
    (status === null && todo.hasProperty("completed"));
  const fields: TodoFields = {
    title: typeof summary === "string" && summary.trim() !== "" ? summary : null,
    date: due instanceof ICAL.Time ? dayOfTime(due) : null,
    completed,
    createdAt: created,
    orderIndex: todo.hasProperty(ORDER) && Number.isFinite(order) ? order : null,
    originalDate: typeof planned === "string" ? readDay(planned) : null,
  };
  return {
    uid,
    fields,
    changedAt:
      timeMs(todo.getFirstPropertyValue("last-modified")) ?? timeMs(todo.getFirstPropertyValue("dtstamp")),
  };
}

/**
 * A to-do's fields with what it leaves unsaid taken from `known` (the last agreed state), so that
 * a property another client never writes never counts as changed.
 */
export function completeFields(read: TodoFields, known: TaskFields): TaskFields {
  const out = { ...known };
  for (const name of FIELD_NAMES) {
    const value = read[name];
    if (value !== null) (out as Record<string, unknown>)[name] = value;
  }
  // An undecided task has no DUE: the to-do's silence about the day is an answer.
  out.date = read.date;
  if (read.originalDate === null && read.date !== known.date) out.originalDate = read.date;
  return out;
}

/** The fields of a to-do first seen on the server, for a task that does not exist yet. */
export function newTaskFields(read: TodoFields, now: number, orderIndex: number): TaskFields {
  return {
    title: read.title ?? UNTITLED,
    date: read.date,
    completed: read.completed ?? false,
    createdAt: read.createdAt ?? now,
    orderIndex: read.orderIndex ?? orderIndex,
    originalDate: read.originalDate ?? read.date,
  };
}

function newCalendar(uid: string, now: number): ICAL.Component {
  const calendar = new ICAL.Component("vcalendar");
  calendar.updatePropertyWithValue("prodid", "-//vornel//Zefko 1.0//ZH");
  calendar.updatePropertyWithValue("version", "2.0");
  const todo = new ICAL.Component("vtodo");
  todo.updatePropertyWithValue("uid", uid);
  todo.updatePropertyWithValue("dtstamp", utcTime(now));
  calendar.addSubcomponent(todo);
  return calendar;
}

function setDate(todo: ICAL.Component, name: string, day: DayKey): void {
  const d = new Date(day * MS_PER_DAY);
  const time = ICAL.Time.fromData({
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    isDate: true,
  });
  todo.removeAllProperties(name);
  const property = new ICAL.Property(name, todo);
  property.resetType("date");
  property.setValue(time);
  todo.addProperty(property);
}

/**
 * The object to send: `previous` (the server's last copy; null for a new task) with the fields
 * that differ from `known` (what the previous copy stands for) written in. Every other property
 * and component stays as it was.
 */
export function writeTodo(
  previous: string | null,
  uid: string,
  fields: TaskFields,
  known: TaskFields | null,
  now: number,
): string {
  const calendar = previous === null ? newCalendar(uid, now) : parseCalendar(previous);
  let todo = mainTodo(calendar);
  if (!todo) {
    todo = new ICAL.Component("vtodo");
    todo.updatePropertyWithValue("uid", uid);
    calendar.addSubcomponent(todo);
  }
  const changed = (name: keyof TaskFields) => known === null || known[name] !== fields[name];
  if (changed("title")) todo.updatePropertyWithValue("summary", fields.title);
  if (changed("date")) {
    if (fields.date === null) {
      todo.removeAllProperties("due");
    } else {
      setDate(todo, "due", fields.date);
      // A to-do's DUE may not come before its start nor stand beside a DURATION.
      const start = todo.getFirstPropertyValue("dtstart");
      if (start instanceof ICAL.Time && dayOfTime(start) > fields.date) todo.removeAllProperties("dtstart");
      todo.removeAllProperties("duration");
    }
  }
  if (changed("completed")) {
    if (fields.completed) {
      todo.updatePropertyWithValue("status", "COMPLETED");
      todo.updatePropertyWithValue("completed", utcTime(now));
      if (todo.hasProperty("percent-complete")) todo.updatePropertyWithValue("percent-complete", 100);
    } else {
      todo.updatePropertyWithValue("status", "NEEDS-ACTION");
      todo.removeAllProperties("completed");
      if (todo.hasProperty("percent-complete")) todo.updatePropertyWithValue("percent-complete", 0);
    }
  }
  if (changed("createdAt")) todo.updatePropertyWithValue("created", utcTime(fields.createdAt));
  if (changed("orderIndex")) todo.updatePropertyWithValue(ORDER, String(fields.orderIndex));
  if (changed("originalDate")) {
    if (fields.originalDate === null) todo.removeAllProperties(PLANNED);
    else todo.updatePropertyWithValue(PLANNED, dateText(fields.originalDate));
  }
  todo.updatePropertyWithValue("dtstamp", utcTime(now));
  todo.updatePropertyWithValue("last-modified", utcTime(now));
  if (todo.hasProperty("sequence")) {
    todo.updatePropertyWithValue("sequence", Number(todo.getFirstPropertyValue("sequence") ?? 0) + 1);
  }
  return calendar.toString();
}
