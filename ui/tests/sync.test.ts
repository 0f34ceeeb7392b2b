// Sync's pure parts: a task as a to-do and back (unknown properties survive), and the three-way
// merge as a table of cases.
import { describe, expect, it } from "vitest";
import type { TaskFields } from "../src/sync/fields";
import { mergeTask } from "../src/sync/merge";
import { completeFields, newTaskFields, readTodo, UNTITLED, writeTodo } from "../src/sync/todo";

const DEC_14 = 20801; // Monday 14 December 2026
const DEC_15 = 20802;
const DEC_16 = 20803;
const NOW = Date.UTC(2026, 11, 14, 9, 30);

const base: TaskFields = {
  title: "买牛奶",
  date: DEC_14,
  completed: false,
  createdAt: Date.UTC(2026, 11, 1, 8),
  orderIndex: 3,
  originalDate: DEC_14,
};

const PHONE_TODO = [
  "BEGIN:VCALENDAR",
  "VERSION:2.0",
  "PRODID:-//phone//EN",
  "BEGIN:VTODO",
  "UID:phone-1",
  "DTSTAMP:20261210T100000Z",
  "SUMMARY:Call the bank",
  "DESCRIPTION:Ask about the card",
  "PRIORITY:1",
  "DUE:20261215T233000Z",
  "RRULE:FREQ=WEEKLY",
  "X-OTHER-APP:kept",
  "BEGIN:VALARM",
  "ACTION:DISPLAY",
  "DESCRIPTION:Reminder",
  "TRIGGER:-PT15M",
  "END:VALARM",
  "END:VTODO",
  "END:VCALENDAR",
  "",
].join("\r\n");

describe("a task as a to-do", () => {
  it("writes every field and reads them back", () => {
    const text = writeTodo(null, "id-1", { ...base, completed: true, date: DEC_15 }, null, NOW);
    expect(text).toContain("DUE;VALUE=DATE:20261215");
    expect(text).toContain("STATUS:COMPLETED");
    expect(text).toMatch(/COMPLETED:20261214T093000Z/);
    const read = readTodo(text);
    expect(read?.uid).toBe("id-1");
    expect(read?.fields).toEqual({ ...base, completed: true, date: DEC_15 });
    expect(read?.changedAt).toBe(NOW);
  });

  it("an undecided task has no DUE; reopening removes COMPLETED", () => {
    const done = writeTodo(
      null,
      "id-2",
      { ...base, date: null, originalDate: null, completed: true },
      null,
      NOW,
    );
    expect(done).not.toContain("DUE");
    const reopened = writeTodo(
      done,
      "id-2",
      { ...base, date: null, originalDate: null },
      readTodo(done)?.fields as TaskFields,
      NOW,
    );
    expect(reopened).toContain("STATUS:NEEDS-ACTION");
    expect(reopened).not.toMatch(/^COMPLETED:/m);
    expect(readTodo(reopened)?.fields.date).toBeNull();
  });

  it("a to-do made elsewhere keeps everything Zefko does not show when written back", () => {
    const read = readTodo(PHONE_TODO);
    expect(read?.uid).toBe("phone-1");
    // A DUE with a time of day falls on its local day.
    const due = new Date(Date.UTC(2026, 11, 15, 23, 30));
    const localDay = Date.UTC(due.getFullYear(), due.getMonth(), due.getDate()) / 86_400_000;
    expect(read?.fields.date).toBe(localDay);
    const fields = newTaskFields(read?.fields ?? ({} as never), NOW, 7);
    expect(fields).toMatchObject({
      title: "Call the bank",
      completed: false,
      orderIndex: 7,
      originalDate: localDay,
    });
    const ticked = writeTodo(PHONE_TODO, "phone-1", { ...fields, completed: true }, fields, NOW);
    for (const kept of [
      "DESCRIPTION:Ask about the card",
      "PRIORITY:1",
      "RRULE:FREQ=WEEKLY",
      "X-OTHER-APP:kept",
      "BEGIN:VALARM",
      "TRIGGER:-PT15M",
      "DUE:20261215T233000Z",
      "SUMMARY:Call the bank",
    ]) {
      expect(ticked).toContain(kept);
    }
    expect(ticked).toContain("STATUS:COMPLETED");
    // Order and planned day were never written by the phone: not forced onto it either.
    expect(ticked).not.toContain("X-ZEFKO-ORDER");
  });

  it("what a to-do leaves unsaid keeps the agreed value; a to-do without a summary gets a title", () => {
    const bare =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:x\r\nDTSTAMP:20261210T100000Z\r\nDUE;VALUE=DATE:20261216\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    const read = readTodo(bare);
    expect(read?.fields.title).toBeNull();
    expect(completeFields(read?.fields ?? ({} as never), base)).toEqual({
      ...base,
      date: DEC_16,
      originalDate: DEC_16,
    });
    expect(newTaskFields(read?.fields ?? ({} as never), NOW, 1).title).toBe(UNTITLED);
    expect(readTodo("not a calendar")).toBeNull();
    expect(
      readTodo("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"),
    ).toBeNull();
  });
});

describe("the three-way merge", () => {
  const at = (change: Partial<TaskFields>): TaskFields => ({ ...base, ...change });
  const cases: {
    name: string;
    base: TaskFields | null;
    local: TaskFields | null;
    server: TaskFields | null;
    localAt?: number;
    serverAt?: number;
    fields: TaskFields | null;
    extra?: string;
  }[] = [
    { name: "1 unchanged", base, local: base, server: base, fields: base },
    { name: "2 renamed here", base, local: at({ title: "A" }), server: base, fields: at({ title: "A" }) },
    { name: "3 renamed there", base, local: base, server: at({ title: "B" }), fields: at({ title: "B" }) },
    {
      name: "4 renamed on both: the server's stays, ours is a new task",
      base,
      local: at({ title: "A" }),
      server: at({ title: "B" }),
      fields: at({ title: "B" }),
      extra: "A",
    },
    {
      name: "5 renamed alike on both",
      base,
      local: at({ title: "C" }),
      server: at({ title: "C" }),
      fields: at({ title: "C" }),
    },
    {
      name: "6 ticked there, moved here",
      base,
      local: at({ date: DEC_15, originalDate: DEC_15 }),
      server: at({ completed: true }),
      fields: at({ date: DEC_15, originalDate: DEC_15, completed: true }),
    },
    {
      name: "7 done on one side after the base stays done when never agreed",
      base: null,
      local: at({ completed: true }),
      server: at({ completed: false }),
      fields: at({ completed: true }),
    },
    {
      name: "8 moved on both: the later change wins (here)",
      base,
      local: at({ date: DEC_15, originalDate: DEC_15 }),
      server: at({ date: DEC_16, originalDate: DEC_16 }),
      localAt: NOW + 1000,
      serverAt: NOW,
      fields: at({ date: DEC_15, originalDate: DEC_15 }),
    },
    {
      name: "9 moved on both: the later change wins (there)",
      base,
      local: at({ date: DEC_15, originalDate: DEC_15 }),
      server: at({ date: DEC_16, originalDate: DEC_16 }),
      localAt: NOW,
      serverAt: NOW + 1000,
      fields: at({ date: DEC_16, originalDate: DEC_16 }),
    },
    {
      name: "10 moved on both at the same time: the server's",
      base,
      local: at({ date: DEC_15 }),
      server: at({ date: DEC_16 }),
      localAt: NOW,
      serverAt: NOW,
      fields: at({ date: DEC_16 }),
    },
    {
      name: "11 rolled over on both machines to the same day",
      base,
      local: at({ date: DEC_16 }),
      server: at({ date: DEC_16 }),
      fields: at({ date: DEC_16 }),
    },
    { name: "12 deleted here, unchanged there", base, local: null, server: base, fields: null },
    {
      name: "13 deleted here, renamed there: back with the change",
      base,
      local: null,
      server: at({ title: "B" }),
      fields: at({ title: "B" }),
    },
    { name: "14 deleted there, unchanged here", base, local: base, server: null, fields: null },
    {
      name: "15 deleted there, renamed here: back with the change",
      base,
      local: at({ title: "A" }),
      server: null,
      fields: at({ title: "A" }),
    },
    { name: "16 deleted on both", base, local: null, server: null, fields: null },
    { name: "17 new here", base: null, local: base, server: null, fields: base },
    { name: "18 new there", base: null, local: null, server: base, fields: base },
    {
      name: "19 unticked here",
      base: at({ completed: true }),
      local: base,
      server: at({ completed: true }),
      fields: base,
    },
    {
      name: "20 made here to the millisecond, deleted here: the server's copy to the second stays deleted",
      base: at({ createdAt: base.createdAt + 437 }),
      local: null,
      server: base,
      fields: null,
    },
    {
      name: "21 made here to the millisecond, renamed here: the title goes, not the creation time",
      base: at({ createdAt: base.createdAt + 437 }),
      local: at({ createdAt: base.createdAt + 437, title: "A" }),
      server: base,
      fields: at({ title: "A" }),
    },
    {
      name: "22 made again a second later there: a change",
      base,
      local: null,
      server: at({ createdAt: base.createdAt + 1000 }),
      fields: at({ createdAt: base.createdAt + 1000 }),
    },
  ];
  it.each(cases)("$name", (c) => {
    const result = mergeTask({
      base: c.base,
      local: c.local,
      server: c.server,
      localChangedAt: c.localAt ?? null,
      serverChangedAt: c.serverAt ?? null,
    });
    expect(result.fields).toEqual(c.fields);
    expect(result.extraTitle).toBe(c.extra ?? null);
  });
});
