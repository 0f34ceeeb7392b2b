// Run by the Makefile under several time zones: the clock is set in local time, and the day keys
// below must give the same headings in every one of them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildExportText, defaultExportFileName, pad2 } from "../src/export";
import type { Task } from "../src/store";

// Monday 14 December 2026 and its neighbours as day keys.
const DEC_10 = 20797;
const DEC_14 = 20801;
const DEC_20 = 20807;
const MAR_05 = 20517; // Thursday 5 March 2026

let serial = 0;

function task(title: string, date: number | null, completed = false): Task {
  serial += 1;
  return {
    id: `00000000-0000-4000-8000-${String(serial).padStart(12, "0")}`,
    title,
    date,
    completed,
    createdAt: 1_700_000_000_000 + serial,
    orderIndex: serial,
    originalDate: date,
  };
}

/** A local date-time; month 1–12. */
function local(year: number, month: number, day: number, hours = 0, minutes = 0, seconds = 0): Date {
  return new Date(year, month - 1, day, hours, minutes, seconds);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(local(2026, 12, 14, 9, 5));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("buildExportText", () => {
  it("writes the sixteen lines of a plan with today, a past day, a future day and the undecided box", () => {
    const tasks = [
      // listAllTasks order: by day, then the undecided box
      task("写周报", DEC_10, true),
      task("晨跑", DEC_14, true),
      task("买菜", DEC_14),
      task("看牙医", DEC_20),
      task("读完那本书", null),
    ];
    const lines = [
      "# Zefko — 计划导出",
      "导出时间：2026-12-14 09:05",
      "",
      "## 今日（12月14日 周一）",
      "- [x] 晨跑",
      "- [ ] 买菜",
      "",
      "## 2026年12月10日 周四",
      "- [x] 写周报",
      "",
      "## 2026年12月20日 周日",
      "- [ ] 看牙医",
      "",
      "## 待定",
      "- 读完那本书",
      "",
    ];
    const text = buildExportText(tasks, DEC_14);
    expect(text).toBe(lines.join("\n"));
    expect(text.split("\n")).toHaveLength(16);
    expect(text.endsWith("读完那本书\n")).toBe(true);
    expect(text).not.toContain("\r");
    expect(text.charCodeAt(text.indexOf("—"))).toBe(0x2014);
    expect(text).toContain("\uff1a");
    expect(text).toContain("\uff08");
    expect(text).toContain("\uff09");
  });

  it.each<[string, Task[], string]>([
    ["1 no tasks at all", [], "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n"],
    [
      "2 only undecided tasks, a done one without a box",
      [task("整理照片", null), task("退订杂志", null, true)],
      "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n## 待定\n- 整理照片\n- 退订杂志\n",
    ],
    [
      "3 a past day of done tasks between today and the future",
      [
        task("交房租", DEC_10, true),
        task("订机票", DEC_10, true),
        task("开会", DEC_14),
        task("出发", DEC_20),
      ],
      [
        "# Zefko — 计划导出",
        "导出时间：2026-12-14 09:05",
        "",
        "## 今日（12月14日 周一）",
        "- [ ] 开会",
        "",
        "## 2026年12月10日 周四",
        "- [x] 交房租",
        "- [x] 订机票",
        "",
        "## 2026年12月20日 周日",
        "- [ ] 出发",
        "",
      ].join("\n"),
    ],
    [
      "4 no task today: the first day section follows the time line's empty line",
      [task("出发", DEC_20)],
      "# Zefko — 计划导出\n导出时间：2026-12-14 09:05\n\n## 2026年12月20日 周日\n- [ ] 出发\n",
    ],
    [
      "5 titles with Markdown characters are written unchanged",
      [
        task("# 不是标题", DEC_14),
        task("[链接](x) *星* _下划线_ `代码`", DEC_14, true),
        task("- [ ] 嵌套", null),
      ],
      [
        "# Zefko — 计划导出",
        "导出时间：2026-12-14 09:05",
        "",
        "## 今日（12月14日 周一）",
        "- [ ] # 不是标题",
        "- [x] [链接](x) *星* _下划线_ `代码`",
        "",
        "## 待定",
        "- - [ ] 嵌套",
        "",
      ].join("\n"),
    ],
    [
      "6 headings keep month and day unpadded, in another year too",
      [task("春季体检", MAR_05), task("跨年", 20454)],
      [
        "# Zefko — 计划导出",
        "导出时间：2026-12-14 09:05",
        "",
        "## 2026年1月1日 周四",
        "- [ ] 跨年",
        "",
        "## 2026年3月5日 周四",
        "- [ ] 春季体检",
        "",
      ].join("\n"),
    ],
  ])("case %s", (_, tasks, expected) => {
    expect(buildExportText(tasks, DEC_14)).toBe(expected);
  });

  it("groups by day in key order whatever order the tasks come in, keeping their order within a day", () => {
    const tasks = [
      task("b", DEC_20),
      task("x", null),
      task("a", DEC_10),
      task("c", DEC_20),
      task("t", DEC_14),
    ];
    const text = buildExportText(tasks, DEC_14);
    expect(text.split("\n").filter((line) => line.startsWith("#") || line.startsWith("-"))).toEqual([
      "# Zefko — 计划导出",
      "## 今日（12月14日 周一）",
      "- [ ] t",
      "## 2026年12月10日 周四",
      "- [ ] a",
      "## 2026年12月20日 周日",
      "- [ ] b",
      "- [ ] c",
      "## 待定",
      "- x",
    ]);
  });

  it("sorts day keys as numbers, not as text", () => {
    const text = buildExportText([task("later", 100_000), task("earlier", 99_999), task("old", -1)], DEC_14);
    const headings = text.split("\n").filter((line) => line.startsWith("## "));
    expect(headings).toEqual(["## 1969年12月31日 周三", "## 2243年10月16日 周一", "## 2243年10月17日 周二"]);
  });

  it.each<[string, Date, string, string]>([
    [
      "1 single-digit month, day, hour and minute",
      local(2026, 3, 5, 9, 7),
      "2026-03-05 09:07",
      "## 今日（3月5日 周四）",
    ],
    ["2 just after midnight", local(2026, 1, 1, 0, 0, 30), "2026-01-01 00:00", "## 今日（1月1日 周四）"],
    [
      "3 two-digit everything",
      local(2026, 12, 31, 23, 59, 59),
      "2026-12-31 23:59",
      "## 今日（12月31日 周四）",
    ],
  ])("time line padding and heading, case %s", (_, now, time, heading) => {
    vi.setSystemTime(now);
    const today = Math.round(Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) / 86_400_000);
    const lines = buildExportText([task("事", today)], today).split("\n");
    expect(lines[1]).toBe(`导出时间：${time}`);
    expect(lines[3]).toBe(heading);
  });
});

describe("pad2", () => {
  it.each<[number, string]>([
    [0, "00"],
    [5, "05"],
    [9, "09"],
    [10, "10"],
    [59, "59"],
    [2026, "2026"],
  ])("%i → %s", (value, text) => {
    expect(pad2(value)).toBe(text);
  });
});

describe("defaultExportFileName", () => {
  it.each<[Date, string]>([
    [local(2026, 12, 14, 9, 5), "Zefko-导出-20261214.md"],
    [local(2026, 3, 5, 23, 59), "Zefko-导出-20260305.md"],
    [local(2027, 1, 1, 0, 0), "Zefko-导出-20270101.md"],
  ])("%s → %s", (now, name) => {
    expect(defaultExportFileName(now)).toBe(name);
  });

  it("reads the clock when given no date", () => {
    expect(defaultExportFileName()).toBe("Zefko-导出-20261214.md");
  });
});
