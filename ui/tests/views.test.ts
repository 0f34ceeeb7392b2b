// Markup builders for a fixed today: Wednesday 18 March 2026. Run under several time zones; day
// keys and every text must come out the same in each. The system clock is set years away: the
// builders take today from their caller and must never read the clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dayKeyOf } from "../src/calendar";
import { createUiState, type TabName, type UiState } from "../src/state";
import type { Task } from "../src/store";
import {
  escapeHtml,
  flatListMarkup,
  groupedListMarkup,
  inputRowMarkup,
  monthGridMarkup,
  pageMarkup,
  tabMarkup,
  taskRowMarkup,
  titleMarkup,
  weekStripMarkup,
} from "../src/views";

function local(year: number, month: number, day: number): Date {
  return new Date(year, month - 1, day);
}

function key(year: number, month: number, day: number): number {
  return dayKeyOf(local(year, month, day));
}

const NOW = new Date(2026, 2, 18, 10, 30);
const TODAY = key(2026, 3, 18);
const ELSEWHEN = new Date(2031, 6, 9, 23, 59);

let serial = 0;
function task(fields: Partial<Task> = {}): Task {
  serial += 1;
  const id = `00000000-0000-4000-8000-${String(serial).padStart(12, "0")}`;
  return {
    id,
    title: `task ${serial}`,
    date: TODAY,
    completed: false,
    createdAt: 1_700_000_000_000 + serial,
    orderIndex: serial,
    originalDate: fields.date ?? TODAY,
    ...fields,
  };
}

function stateWith(fields: Partial<UiState> = {}): UiState {
  return { ...createUiState(NOW), ...fields };
}

/** [class, value of the given data attribute] of every element carrying that attribute. */
function tagged(markup: string, attr: string): [string, string][] {
  const re = new RegExp(`class="([^"]*)" ${attr}="([^"]*)"`, "g");
  return [...markup.matchAll(re)].map((m) => [m[1], m[2]]);
}

function count(markup: string, needle: string): number {
  return markup.split(needle).length - 1;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(ELSEWHEN);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("escapeHtml", () => {
  it.each([
    ["1", "plain 文本", "plain 文本"],
    ["2", "a & b", "a &amp; b"],
    ["3", "<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    ["4", `say "hi" it's`, "say &quot;hi&quot; it&#39;s"],
    ["5", "&amp;", "&amp;amp;"],
    ["6", "", ""],
  ])("case %s", (_n, input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});

describe("titleMarkup", () => {
  it.each<[string, Partial<UiState>, string, string]>([
    [
      "today counts only unfinished tasks",
      { tab: "today", tasksToday: [task(), task({ completed: true }), task()] },
      "3月18日",
      "周三 · 2项待办",
    ],
    ["today with no tasks", { tab: "today" }, "3月18日", "周三 · 0项待办"],
    [
      "week of the selected day",
      { tab: "week", weekSelectedDate: key(2026, 3, 18) },
      "第12周",
      "3月16日—22日",
    ],
    [
      "week running into the next month names no second month",
      { tab: "week", weekSelectedDate: key(2026, 3, 31) },
      "第14周",
      "3月30日—5日",
    ],
    [
      "week 53 across the year end",
      { tab: "week", weekSelectedDate: key(2027, 1, 1) },
      "第53周",
      "12月28日—3日",
    ],
    ["month", { tab: "month", visibleMonth: local(2027, 1, 1) }, "1月", "2027"],
    ["inbox", { tab: "inbox" }, "待定计划", "还没想好什么时候做"],
  ])("%s", (_name, fields, first, second) => {
    expect(titleMarkup(stateWith(fields), TODAY)).toBe(
      `<div class="t1">${first}</div><div class="t2">${second}</div>`,
    );
  });

  it("shows the today it is given, not the day the state was made", () => {
    const s = stateWith({ tab: "today" });
    expect(titleMarkup(s, key(2026, 3, 19))).toContain(
      '<div class="t1">3月19日</div><div class="t2">周四 · ',
    );
  });
});

describe("tabMarkup", () => {
  it.each<[TabName, TabName, string]>([
    ["today", "today", '<button class="tab sel" data-tab="today"><span>今日</span></button>'],
    ["today", "week", '<button class="tab" data-tab="week"><span>周</span></button>'],
    ["inbox", "inbox", '<button class="tab sel" data-tab="inbox"><span>待定</span></button>'],
  ])("active %s, button %s", (active, tab, expected) => {
    const labels = { today: "今日", week: "周", month: "月", inbox: "待定" };
    expect(tabMarkup(stateWith({ tab: active }), tab, labels[tab])).toBe(expected);
  });
});

describe("taskRowMarkup", () => {
  const id = "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
  const row = (inner: string, cls = "task-row") => `<div class="${cls}" data-id="${id}">${inner}</div>`;
  const smallCheck =
    '<svg viewBox="0 0 24 24" width="12" height="12" style="margin:auto"><path fill="currentColor" d="M9 16.17L4.83 12 3.41 13.41 9 19 21 7l-1.41-1.42z"/></svg>';

  it.each<[string, Partial<Task>, boolean, string | null, string]>([
    [
      "open task",
      { title: "买菜" },
      false,
      null,
      row('<span class="circle"></span><span class="title">买菜</span>'),
    ],
    [
      "completed task",
      { title: "买菜", completed: true },
      false,
      null,
      row(`<span class="circle done">${smallCheck}</span><span class="title">买菜</span>`),
    ],
    [
      "carried from yesterday",
      { title: "x", date: TODAY, originalDate: TODAY - 1 },
      false,
      null,
      row('<span class="circle"></span><span class="title">x</span><span class="carryover-tag">昨天</span>'),
    ],
    [
      "carried twelve days",
      { title: "x", date: TODAY, originalDate: TODAY - 12 },
      false,
      null,
      row(
        '<span class="circle"></span><span class="title">x</span><span class="carryover-tag">12天前</span>',
      ),
    ],
    [
      "markup characters in the title",
      { title: `<img src=x onerror="alert('1')">&` },
      false,
      null,
      row(
        '<span class="circle"></span><span class="title">&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;</span>',
      ),
    ],
    [
      "being edited",
      { title: `a "b" <c>` },
      false,
      id,
      row(
        '<span class="circle"></span><input type="text" class="edit-input" value="a &quot;b&quot; &lt;c&gt;">',
      ),
    ],
    [
      "another task being edited",
      { title: "y" },
      false,
      "ffffffff-0000-4000-8000-000000000000",
      row('<span class="circle"></span><span class="title">y</span>'),
    ],
    [
      "undecided-box style",
      { title: "想法", date: null, originalDate: null },
      true,
      null,
      row(
        '<span class="cal-icon-btn" aria-hidden="true"><svg viewBox="0 0 24 24" width="16" height="16"><path fill="currentColor" d="M19 4h-1V2h-2v2H8V2H6v2H5C3.89 4 3.01 4.9 3.01 6L3 20c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 16H5V10h14v10zm0-12H5V6h14v2z"/></svg></span><span class="title">想法</span>',
        "task-row inbox",
      ),
    ],
  ])("%s", (_name, fields, inboxStyle, editing, expected) => {
    const t = task({ id, ...fields });
    expect(taskRowMarkup(stateWith({ editingTaskId: editing }), t, inboxStyle)).toBe(expected);
  });
});

describe("inputRowMarkup", () => {
  it("shows the typed text escaped", () => {
    expect(inputRowMarkup(stateWith({ inputText: `x"><script>` }))).toBe(
      '<div class="task-row input-row"><span class="circle dashed"></span>' +
        '<input id="task-input" type="text" placeholder="输入新任务…" value="x&quot;&gt;&lt;script&gt;"></div>',
    );
  });
});

describe("flatListMarkup", () => {
  const hint = "今天还没有任务";
  const a = task({ title: "a" });
  const b = task({ title: "b", completed: true });

  it.each<[string, Task[], Partial<UiState>, boolean, string[]]>([
    ["empty list shows the hint", [], {}, true, ["hint"]],
    ["input open on this page replaces the hint", [], { inputActive: true }, true, ["input"]],
    ["input open on another page keeps the hint", [], { inputActive: true }, false, ["hint"]],
    ["rows in list order, done ones too", [b, a], {}, true, ["b", "a"]],
    ["input row after the rows", [a, b], { inputActive: true }, true, ["a", "b", "input"]],
  ])("%s", (_name, tasks, fields, active, expected) => {
    const markup = flatListMarkup(stateWith(fields), tasks, { hint, active, inbox: false });
    expect(markup.startsWith('<div class="list">')).toBe(true);
    const pieces = [
      ...markup.matchAll(/<span class="title">(\w)<|id="task-input"|class="empty">([^<]*)</g),
    ].map((m) => (m[1] ? m[1] : m[0] === 'id="task-input"' ? "input" : m[2] === hint ? "hint" : "?"));
    expect(pieces).toEqual(expected);
  });

  it("draws undecided rows without circle or tag", () => {
    const undecided = task({ date: null, originalDate: null });
    const markup = flatListMarkup(stateWith(), [undecided], { hint, active: true, inbox: true });
    expect(markup).toContain('class="task-row inbox"');
    expect(markup).not.toContain("circle");
    expect(markup).not.toContain("carryover-tag");
  });
});

describe("groupedListMarkup", () => {
  const hint = "本周还没有任务";
  const d16 = key(2026, 3, 16);
  const d20 = key(2026, 3, 20);
  const d22 = key(2026, 3, 22);

  function sections(markup: string): { day: string; cls: string; header: string; rows: string[] }[] {
    return markup
      .split("<section ")
      .slice(1)
      .map((part) => ({
        cls: /class="([^"]*)"/.exec(part)?.[1] ?? "",
        day: /data-day-section="([^"]*)"/.exec(part)?.[1] ?? "",
        header: /<div class="day-header">([^<]*)<\/div>/.exec(part)?.[1] ?? "",
        rows: [...part.matchAll(/<span class="title">([^<]*)<|id="task-input"/g)].map((m) => m[1] ?? "input"),
      }));
  }

  it("groups by day in day order, keeping list order within a day", () => {
    const tasks = [
      task({ title: "late-1", date: d22 }),
      task({ title: "early", date: d16 }),
      task({ title: "undecided", date: null, originalDate: null }),
      task({ title: "late-2", date: d22 }),
      task({ title: "today", date: TODAY }),
    ];
    const markup = groupedListMarkup(stateWith(), TODAY, tasks, d20, { hint, active: true, slim: false });
    expect(markup.startsWith('<div class="grouped-list">')).toBe(true);
    expect(sections(markup)).toEqual([
      { day: String(d16), cls: "day-section", header: "3月16日 周一", rows: ["early"] },
      { day: String(TODAY), cls: "day-section today", header: "3月18日 · 今天", rows: ["today"] },
      { day: String(d22), cls: "day-section", header: "3月22日 周日", rows: ["late-1", "late-2"] },
    ]);
  });

  it.each<[string, number, string[]]>([
    ["between other days", d20, [String(d16), String(d20), String(d22)]],
    ["before every other day", key(2026, 3, 2), [String(key(2026, 3, 2)), String(d16), String(d22)]],
    ["after every other day", key(2026, 4, 9), [String(d16), String(d22), String(key(2026, 4, 9))]],
  ])("an open input row adds an empty section for the selected day %s", (_name, selected, days) => {
    const tasks = [task({ title: "a", date: d16 }), task({ title: "b", date: d22 })];
    const markup = groupedListMarkup(stateWith({ inputActive: true }), TODAY, tasks, selected, {
      hint,
      active: true,
      slim: false,
    });
    const found = sections(markup);
    expect(found.map((s) => s.day)).toEqual(days);
    expect(found.find((s) => s.day === String(selected))?.rows).toEqual(["input"]);
  });

  it("puts the input row after the selected day's own rows", () => {
    const tasks = [task({ title: "a", date: d20 }), task({ title: "b", date: d20 })];
    const markup = groupedListMarkup(stateWith({ inputActive: true }), TODAY, tasks, d20, {
      hint,
      active: true,
      slim: false,
    });
    expect(sections(markup)).toEqual([
      { day: String(d20), cls: "day-section", header: "3月20日 周五", rows: ["a", "b", "input"] },
    ]);
  });

  it.each<[string, boolean, boolean, boolean, string]>([
    [
      "no groups shows the hint",
      false,
      true,
      false,
      `<div class="list"><div class="empty">${hint}</div></div>`,
    ],
    ["slim empty list", false, true, true, `<div class="list slim"><div class="empty">${hint}</div></div>`],
    [
      "input open on another page",
      true,
      false,
      false,
      `<div class="list"><div class="empty">${hint}</div></div>`,
    ],
  ])("%s", (_name, inputActive, active, slim, expected) => {
    const undecidedOnly = [task({ date: null, originalDate: null })];
    expect(
      groupedListMarkup(stateWith({ inputActive }), TODAY, undecidedOnly, d20, { hint, active, slim }),
    ).toBe(expected);
  });

  it("marks a slim grouped list", () => {
    const markup = groupedListMarkup(stateWith(), TODAY, [task()], TODAY, { hint, active: true, slim: true });
    expect(markup.startsWith('<div class="grouped-list slim">')).toBe(true);
  });

  it("never draws grouped rows in the undecided-box style", () => {
    const markup = groupedListMarkup(stateWith(), TODAY, [task(), task({ completed: true })], TODAY, {
      hint,
      active: true,
      slim: false,
    });
    expect(markup).not.toContain("inbox");
    expect(count(markup, '<span class="circle')).toBe(2);
  });
});

describe("weekStripMarkup", () => {
  it("shows Monday to Sunday of the selected week with selection, today and dots", () => {
    const selected = key(2026, 3, 20);
    const s = stateWith({
      weekSelectedDate: selected,
      weekDensity: new Map([
        [key(2026, 3, 16), 2],
        [key(2026, 3, 22), 1],
        [key(2026, 3, 19), 0],
      ]),
    });
    const markup = weekStripMarkup(s, TODAY);
    const days = [
      ...markup.matchAll(
        /data-week-day="(\d+)"><div class="wd-label">(.)<\/div><div class="([^"]*)"><div class="dn">(\d+)<\/div><div class="([^"]*)"><\/div>/g,
      ),
    ].map((m) => [Number(m[1]), m[2], m[3], Number(m[4]), m[5]]);
    expect(days).toEqual([
      [key(2026, 3, 16), "一", "day-inner", 16, "dot on"],
      [key(2026, 3, 17), "二", "day-inner", 17, "dot"],
      [key(2026, 3, 18), "三", "day-inner today", 18, "dot"],
      [key(2026, 3, 19), "四", "day-inner", 19, "dot"],
      [key(2026, 3, 20), "五", "day-inner sel", 20, "dot"],
      [key(2026, 3, 21), "六", "day-inner", 21, "dot"],
      [key(2026, 3, 22), "日", "day-inner", 22, "dot on"],
    ]);
    expect(markup.startsWith('<div class="week-strip"><button class="day-wrap" data-week-day=')).toBe(true);
  });

  it("marks a selected today with both classes, sel first", () => {
    expect(weekStripMarkup(stateWith(), TODAY)).toContain(
      '<div class="day-inner sel today"><div class="dn">18</div>',
    );
  });

  it("spans a month end and a clock change as seven consecutive days", () => {
    const markup = weekStripMarkup(stateWith({ weekSelectedDate: key(2026, 11, 1) }), TODAY);
    const keys = [...markup.matchAll(/data-week-day="(\d+)"/g)].map((m) => Number(m[1]));
    const first = key(2026, 10, 26);
    expect(keys).toEqual([0, 1, 2, 3, 4, 5, 6].map((i) => first + i));
  });
});

describe("monthGridMarkup", () => {
  it("carries out, sel and today in that order and dots only on in-month days", () => {
    const today = key(2026, 3, 31);
    const s = stateWith({
      visibleMonth: local(2026, 4, 1),
      monthSelectedDate: today,
      monthDensity: new Map([
        [key(2026, 3, 30), 3],
        [key(2026, 4, 1), 1],
        [key(2026, 4, 2), 0],
        [key(2026, 5, 10), 2],
      ]),
    });
    const markup = monthGridMarkup(s, today);
    expect(
      markup.startsWith(
        '<div class="month-nav"><button class="mnav" data-mdelta="-1">‹</button><span>2026年4月</span><button class="mnav" data-mdelta="1">›</button></div><div class="wd-row"><div class="wd-h">一</div>',
      ),
    ).toBe(true);
    const cells = tagged(markup, "data-month-day");
    expect(cells).toHaveLength(42);
    expect(cells[0]).toEqual(["cell out", String(key(2026, 3, 30))]);
    expect(cells[1]).toEqual(["cell out sel today", String(today)]);
    expect(cells[2]).toEqual(["cell", String(key(2026, 4, 1))]);
    expect(cells[41]).toEqual(["cell out", String(key(2026, 5, 10))]);
    const dots = [
      ...markup.matchAll(
        /data-month-day="(\d+)"><div class="cell-inner"><span>\d+<\/span><i class="([^"]*)"><\/i>/g,
      ),
    ]
      .filter((m) => m[2] === "mdot on")
      .map((m) => Number(m[1]));
    expect(dots).toEqual([key(2026, 4, 1)]);
  });

  it.each<[string, Date, number, number]>([
    ["February 2021 starts on its Monday the 1st", local(2021, 2, 1), key(2021, 2, 1), key(2021, 3, 14)],
    [
      "March 2026 starts six days before its Sunday the 1st",
      local(2026, 3, 1),
      key(2026, 2, 23),
      key(2026, 4, 5),
    ],
  ])("%s", (_name, month, first, last) => {
    const cells = tagged(
      monthGridMarkup(stateWith({ visibleMonth: month, monthSelectedDate: 0 }), TODAY),
      "data-month-day",
    );
    const keys = cells.map((c) => Number(c[1]));
    expect(keys).toEqual(Array.from({ length: 42 }, (_, i) => first + i));
    expect(keys[41]).toBe(last);
  });

  it("marks the selected day only when it is one of the cells", () => {
    const grid = (selected: number) =>
      tagged(
        monthGridMarkup(stateWith({ visibleMonth: local(2026, 6, 1), monthSelectedDate: selected }), TODAY),
        "data-month-day",
      );
    expect(grid(key(2026, 3, 18)).filter((c) => c[0].includes("sel"))).toEqual([]);
    expect(grid(key(2026, 6, 30)).filter((c) => c[0].includes("sel"))).toEqual([
      ["cell sel", String(key(2026, 6, 30))],
    ]);
  });
});

describe("pageMarkup", () => {
  it.each<[TabName, string]>([
    ["today", '<div class="list"><div class="empty">今天还没有任务</div></div>'],
    ["inbox", '<div class="list"><div class="empty">没想好时间的事先放这里</div></div>'],
  ])("empty %s page", (tab, expected) => {
    expect(pageMarkup(stateWith(), TODAY, tab)).toBe(expected);
  });

  it.each<[TabName, string, string]>([
    ["week", '<div class="week-strip">', '<div class="list"><div class="empty">本周还没有任务</div></div>'],
    [
      "month",
      '<div class="month-nav">',
      '<div class="list slim"><div class="empty">本月还没有任务</div></div>',
    ],
  ])("empty %s page", (tab, head, tail) => {
    const markup = pageMarkup(stateWith(), TODAY, tab);
    expect(markup.startsWith(head)).toBe(true);
    expect(markup.endsWith(tail)).toBe(true);
    expect(markup).not.toContain(" on");
  });

  it("shows the input row only on the active page", () => {
    const s = stateWith({ tab: "week", inputActive: true, inputText: "draft" });
    const pages: TabName[] = ["today", "week", "month", "inbox"];
    expect(pages.map((tab) => count(pageMarkup(s, TODAY, tab), 'id="task-input"'))).toEqual([0, 1, 0, 0]);
    expect(pageMarkup(s, TODAY, "week")).toContain(`data-day-section="${TODAY}"`);
  });

  it("shows undecided rows in their own style and dated rows with circles", () => {
    const s = stateWith({ tasksToday: [task()], inbox: [task({ date: null, originalDate: null })] });
    expect(pageMarkup(s, TODAY, "today")).toContain('<div class="task-row" data-id=');
    expect(pageMarkup(s, TODAY, "inbox")).toContain('<div class="task-row inbox" data-id=');
  });
});

describe("purity", () => {
  function busyState(): UiState {
    const tasks = [
      task({ date: key(2026, 3, 20), title: "b" }),
      task({ date: key(2026, 3, 16), title: "a", completed: true }),
      task({ date: TODAY, originalDate: TODAY - 3, title: "<carried>" }),
    ];
    return stateWith({
      tab: "month",
      inputActive: true,
      inputText: "draft & more",
      editingTaskId: tasks[0].id,
      tasksToday: [tasks[2]],
      weekTasks: tasks,
      monthTasks: tasks,
      inbox: [task({ date: null, originalDate: null })],
      weekDensity: new Map([[key(2026, 3, 20), 1]]),
      monthDensity: new Map([[key(2026, 3, 16), 1]]),
      monthSelectedDate: key(2026, 3, 25),
    });
  }

  it("gives the same markup for the same state and leaves the state as it was", () => {
    const s = busyState();
    const before = structuredClone(s);
    const build = () =>
      [
        titleMarkup(s, TODAY),
        ...(["today", "week", "month", "inbox"] as const).map((tab) => pageMarkup(s, TODAY, tab)),
        weekStripMarkup(s, TODAY),
        monthGridMarkup(s, TODAY),
      ].join("\n");
    const first = build();
    expect(build()).toBe(first);
    expect(s).toEqual(before);
    expect(s.weekTasks.map((t) => t.title)).toEqual(["b", "a", "<carried>"]);
  });
});
