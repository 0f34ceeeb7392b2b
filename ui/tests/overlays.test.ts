// The picker, context menu and header menu markup for a fixed today (Tuesday 31 March 2026),
// read back into elements: the tests look at structure, data attributes and text. The clock is
// set elsewhere, as the builders must not read it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dayKeyOf } from "../src/calendar";
import { contextMenuMarkup, datePickerMarkup, headerMenuMarkup } from "../src/overlays";
import { createUiState, type UiState } from "../src/state";
import { classes, findAll, findOne, parseMarkup } from "./markup";

function local(year: number, month: number, day: number): Date {
  return new Date(year, month - 1, day);
}

function key(year: number, month: number, day: number): number {
  return dayKeyOf(local(year, month, day));
}

const NOW = new Date(2026, 2, 31, 22, 45);
const TODAY = key(2026, 3, 31);

function stateWith(fields: Partial<UiState> = {}): UiState {
  return { ...createUiState(NOW), ...fields };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2030, 7, 20, 3, 0));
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
    const tree = parseMarkup(datePickerMarkup(stateWith({ picker: { taskId: "t", visibleMonth } }), TODAY));
    // One overlay that dismisses, holding the picker itself.
    expect(tree).toHaveLength(1);
    const overlay = findOne(tree, "data-picker-dismiss");
    expect(overlay).toBe(tree[0]);
    expect(classes(overlay)).toEqual(["date-picker-overlay"]);
    expect(overlay.children.map((c) => classes(c))).toEqual([["date-picker"]]);
    const picker = overlay.children[0];
    expect(picker.children.map((c) => [classes(c).join(" "), c.tag])).toEqual([
      ["picker-title", "div"],
      ["month-nav", "div"],
      ["wd-row", "div"],
      ["month-grid", "div"],
    ]);
    expect(picker.children[0].text).toBe("移动到…");
    const nav = picker.children[1];
    expect(
      findAll([nav], "data-picker-delta").map((b) => [b.attributes["data-picker-delta"], b.text]),
    ).toEqual([
      ["-1", "‹"],
      ["1", "›"],
    ]);
    expect(nav.children.find((c) => c.tag === "span")?.text).toBe(title);
    expect(picker.children[2].children.map((c) => c.text)).toEqual([
      "一",
      "二",
      "三",
      "四",
      "五",
      "六",
      "日",
    ]);
    const days = findAll(tree, "data-picker-day");
    const keys = days.map((d) => Number(d.attributes["data-picker-day"]));
    expect(keys).toEqual(Array.from({ length: 42 }, (_, i) => first + i));
    expect(keys[41]).toBe(last);
    // A picker marks no selection and shows no task dots.
    for (const day of days) expect(classes(day).filter((c) => c === "sel" || c.includes("dot"))).toEqual([]);
  });

  it("marks leading and trailing days out and today today", () => {
    const tree = parseMarkup(
      datePickerMarkup(stateWith({ picker: { taskId: "t", visibleMonth: local(2026, 4, 1) } }), TODAY),
    );
    const cells = findAll(tree, "data-picker-day");
    expect(cells).toHaveLength(42);
    const byClass = (cls: string) =>
      cells.filter((c) => classes(c).join(" ") === cls).map((c) => Number(c.attributes["data-picker-day"]));
    expect(byClass("cell out")).toEqual([
      key(2026, 3, 30),
      ...Array.from({ length: 10 }, (_, i) => key(2026, 5, 1) + i),
    ]);
    expect(byClass("cell out today")).toEqual([key(2026, 3, 31)]);
    expect(byClass("cell")).toHaveLength(30);
    expect(cells[2].text).toBe("1");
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
    const tree = parseMarkup(contextMenuMarkup(stateWith({ contextMenu: { taskId: "t", x, y } })));
    // The overlay is a sibling before the menu, so a click on it alone dismisses.
    expect(tree.map((e) => [e.tag, classes(e).join(" ")])).toEqual([
      ["div", "context-menu-overlay"],
      ["ul", "context-menu"],
    ]);
    expect(Object.keys(tree[0].attributes)).toContain("data-ctx-dismiss");
    expect(tree[0].children).toEqual([]);
    expect(tree[1].attributes.style).toBe(`left:${x}px;top:${y}px`);
    expect(tree[1].children.map((li) => [li.attributes["data-ctx-action"], li.text, classes(li)])).toEqual([
      ["edit", "编辑", []],
      ["delete", "删除", ["danger"]],
    ]);
  });
});

describe("headerMenuMarkup", () => {
  it.each([
    ["autostart on", true, "✓"],
    ["autostart off", false, ""],
  ])("builds the main menu closed, %s", (_name, autostartOn, check) => {
    const tree = parseMarkup(
      headerMenuMarkup(stateWith({ autostartOn, menuOpen: true, themeSubmenuOpen: true })),
    );
    expect(tree.map((e) => classes(e).join(" "))).toEqual(["header-menu", "header-menu theme-submenu"]);
    const main = findOne(tree, "data-menu-main");
    expect(main).toBe(tree[0]);
    const rows = main.children.map((item) => [
      item.attributes["data-menu-action"] ?? classes(item).join(" "),
      item.children.find((c) => classes(c).includes("menu-label"))?.text ?? item.text,
      item.children.find((c) => classes(c).includes("check"))?.text,
    ]);
    expect(rows).toEqual([
      ["theme-submenu", "主题", undefined],
      ["autostart", "开机自启动", check],
      ["export", "导出计划", undefined],
      ["import", "导入计划", undefined],
      ["sync", "同步…", undefined],
      ["menu-sep", "", undefined],
      ["community", "和 1000+ 小伙伴一起发现好用的免费工具", undefined],
    ]);
    expect(classes(findOne(tree, "data-menu-action", "community"))).toContain("menu-item-cta");
    // Built closed whatever the state says: the menus open in place by gaining "open".
    const all = [...findAll(tree, "class")];
    expect(all.filter((e) => classes(e).includes("open"))).toEqual([]);
  });

  it.each<[string, string, string[]]>([
    ["DeepGray", "DeepGray", ["✓", "", "", ""]],
    ["WarmSand", "WarmSand", ["", "", "", "✓"]],
    ["an unknown name", "Sepia", ["", "", "", ""]],
    ["a name in other letter case", "frostwhite", ["", "", "", ""]],
  ])("checks the theme item of %s", (_name, theme, checks) => {
    const tree = parseMarkup(headerMenuMarkup(stateWith({ theme })));
    const sub = findOne(tree, "data-menu-sub");
    expect(sub.children.every((item) => item.attributes["data-menu-action"] === "set-theme")).toBe(true);
    const items = sub.children.map((item) => [
      item.attributes["data-theme"],
      classes(item.children[0]),
      item.children[1].text,
      item.children[2].text,
    ]);
    expect(items).toEqual([
      ["DeepGray", ["theme-dot", "theme-dot-DeepGray"], "晨紫", checks[0]],
      ["FrostWhite", ["theme-dot", "theme-dot-FrostWhite"], "冰蓝", checks[1]],
      ["DarkGreen", ["theme-dot", "theme-dot-DarkGreen"], "清绿", checks[2]],
      ["WarmSand", ["theme-dot", "theme-dot-WarmSand"], "暖橘", checks[3]],
    ]);
  });
});
