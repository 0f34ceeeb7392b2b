// The picker, context menu and header menu markup, with a fixed clock (Tuesday 31 March 2026).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dayKeyOf } from "../src/calendar";
import { contextMenuMarkup, datePickerMarkup, headerMenuMarkup } from "../src/overlays";
import { createUiState, type UiState } from "../src/state";

function local(year: number, month: number, day: number): Date {
  return new Date(year, month - 1, day);
}

function key(year: number, month: number, day: number): number {
  return dayKeyOf(local(year, month, day));
}

const TODAY = key(2026, 3, 31);

function stateWith(fields: Partial<UiState> = {}): UiState {
  return { ...createUiState(new Date()), ...fields };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 31, 22, 45));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("datePickerMarkup", () => {
  it("is empty while no picker is open", () => {
    expect(datePickerMarkup(stateWith(), TODAY)).toBe("");
  });

  it.each<[string, Date, string, number, number]>([
    ["current month", local(2026, 3, 1), "2026年3月", key(2026, 2, 23), key(2026, 4, 5)],
    ["a month away, any day of it", local(2026, 4, 17), "2026年4月", key(2026, 3, 30), key(2026, 5, 10)],
    ["across the year end", local(2028, 1, 1), "2028年1月", key(2027, 12, 27), key(2028, 2, 6)],
  ])("shows the 42 days of the %s", (_name, visibleMonth, title, first, last) => {
    const markup = datePickerMarkup(stateWith({ picker: { taskId: "t", visibleMonth } }), TODAY);
    expect(
      markup.startsWith('<div class="date-picker-overlay" data-picker-dismiss><div class="date-picker">'),
    ).toBe(true);
    expect(markup).toContain(
      '<div class="picker-title">移动到…</div><div class="month-nav"><button class="mnav" data-picker-delta="-1">‹</button>' +
        `<span>${title}</span><button class="mnav" data-picker-delta="1">›</button></div>` +
        '<div class="wd-row"><div class="wd-h">一</div><div class="wd-h">二</div><div class="wd-h">三</div>' +
        '<div class="wd-h">四</div><div class="wd-h">五</div><div class="wd-h">六</div><div class="wd-h">日</div></div>',
    );
    const keys = [...markup.matchAll(/data-picker-day="(\d+)"/g)].map((m) => Number(m[1]));
    expect(keys).toEqual(Array.from({ length: 42 }, (_, i) => first + i));
    expect(keys[41]).toBe(last);
    expect(markup).not.toContain("sel");
    expect(markup).not.toContain("dot");
  });

  it("marks leading and trailing days out and today today", () => {
    const markup = datePickerMarkup(
      stateWith({ picker: { taskId: "t", visibleMonth: local(2026, 4, 1) } }),
      TODAY,
    );
    const cells = [
      ...markup.matchAll(
        /<button class="([^"]*)" data-picker-day="(\d+)"><div class="cell-inner"><span>(\d+)<\/span><\/div><\/button>/g,
      ),
    ];
    expect(cells).toHaveLength(42);
    const byClass = (cls: string) => cells.filter((c) => c[1] === cls).map((c) => Number(c[2]));
    expect(byClass("cell out")).toEqual([
      key(2026, 3, 30),
      ...Array.from({ length: 10 }, (_, i) => key(2026, 5, 1) + i),
    ]);
    expect(byClass("cell out today")).toEqual([key(2026, 3, 31)]);
    expect(byClass("cell")).toHaveLength(30);
    expect(cells[2][3]).toBe("1");
  });
});

describe("contextMenuMarkup", () => {
  it("is empty while no menu is open", () => {
    expect(contextMenuMarkup(stateWith())).toBe("");
  });

  it.each<[string, number, number]>([
    ["at the pointer", 120, 240],
    ["unmoved near the window's right and bottom edges", 395, 715],
  ])("opens %s", (_name, x, y) => {
    expect(contextMenuMarkup(stateWith({ contextMenu: { taskId: "t", x, y } }))).toBe(
      '<div class="context-menu-overlay" data-ctx-dismiss></div>' +
        `<ul class="context-menu" style="left:${x}px;top:${y}px">` +
        '<li data-ctx-action="edit">编辑</li><li data-ctx-action="delete" class="danger">删除</li></ul>',
    );
  });
});

describe("headerMenuMarkup", () => {
  const main = (check: string) =>
    '<div class="header-menu" data-menu-main>' +
    '<button class="menu-item" data-menu-action="theme-submenu"><span class="menu-label">主题</span><span class="chevron">›</span></button>' +
    `<button class="menu-item" data-menu-action="autostart"><span class="menu-label">开机自启动</span><span class="check">${check}</span></button>` +
    '<button class="menu-item" data-menu-action="export"><span class="menu-label">导出计划</span></button>' +
    '<div class="menu-sep"></div>' +
    '<button class="menu-item menu-item-cta" data-menu-action="community">和 1000+ 小伙伴一起发现好用的免费工具</button>' +
    "</div>";

  it.each([
    ["autostart on", true, "✓"],
    ["autostart off", false, ""],
  ])("builds the main menu closed, %s", (_name, autostartOn, check) => {
    const markup = headerMenuMarkup(stateWith({ autostartOn, menuOpen: true, themeSubmenuOpen: true }));
    expect(markup.startsWith(main(check))).toBe(true);
    expect(markup).not.toContain("open");
  });

  it.each<[string, string, string[]]>([
    ["DeepGray", "DeepGray", ["✓", "", "", ""]],
    ["WarmSand", "WarmSand", ["", "", "", "✓"]],
    ["an unknown name", "Sepia", ["", "", "", ""]],
    ["a name in other letter case", "frostwhite", ["", "", "", ""]],
  ])("checks the theme item of %s", (_name, theme, checks) => {
    const markup = headerMenuMarkup(stateWith({ theme }));
    const sub = markup.slice(markup.indexOf('<div class="header-menu theme-submenu" data-menu-sub>'));
    expect(sub.startsWith('<div class="header-menu theme-submenu" data-menu-sub><button')).toBe(true);
    const items = [
      ...sub.matchAll(
        /<button class="menu-item" data-menu-action="set-theme" data-theme="(\w+)"><span class="theme-dot theme-dot-(\w+)"><\/span><span class="menu-label">([^<]+)<\/span><span class="check">([^<]*)<\/span><\/button>/g,
      ),
    ].map((m) => [m[1], m[2], m[3], m[4]]);
    expect(items).toEqual([
      ["DeepGray", "DeepGray", "晨紫", checks[0]],
      ["FrostWhite", "FrostWhite", "冰蓝", checks[1]],
      ["DarkGreen", "DarkGreen", "清绿", checks[2]],
      ["WarmSand", "WarmSand", "暖橘", checks[3]],
    ]);
    expect(sub.endsWith("</button></div>")).toBe(true);
  });
});
