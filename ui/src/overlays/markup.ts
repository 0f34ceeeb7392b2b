// The layers above the pages: move-to-day picker, task context menu, header menu with its theme submenu.

import { type DayKey, dayKeyOf, firstOfMonth, monthGridDays } from "../calendar";
import type { UiState } from "../state";
import { THEMES } from "../themes";
import { monthTitle, weekdayHeaderRow } from "../views";

export const CHECK_MARK = "✓";

export function datePickerMarkup(state: UiState, today: DayKey): string {
  if (!state.picker) return "";
  const month = firstOfMonth(state.picker.visibleMonth);
  const parts: string[] = [
    '<div class="date-picker-overlay" data-picker-dismiss><div class="date-picker">',
    '<div class="picker-title">移动到…</div>',
    '<div class="month-nav"><button class="mnav" data-picker-delta="-1">‹</button>',
    `<span>${monthTitle(month)}</span><button class="mnav" data-picker-delta="1">›</button></div>`,
    weekdayHeaderRow(),
    '<div class="month-grid">',
  ];
  for (const date of monthGridDays(month)) {
    const key = dayKeyOf(date);
    let cls = "cell";
    if (date.getMonth() !== month.getMonth()) cls += " out";
    if (key === today) cls += " today";
    parts.push(
      `<button class="${cls}" data-picker-day="${key}"><div class="cell-inner"><span>${date.getDate()}</span></div></button>`,
    );
  }
  parts.push("</div></div></div>");
  return parts.join("");
}

export function contextMenuMarkup(state: UiState): string {
  const menu = state.contextMenu;
  if (!menu) return "";
  return (
    '<div class="context-menu-overlay" data-ctx-dismiss></div>' +
    `<ul class="context-menu" style="left:${menu.x}px;top:${menu.y}px">` +
    '<li data-ctx-action="edit">编辑</li><li data-ctx-action="delete" class="danger">删除</li></ul>'
  );
}

/** Both menus, always built closed; they open by gaining the class "open". */
export function headerMenuMarkup(state: UiState): string {
  const main =
    '<div class="header-menu" data-menu-main>' +
    '<button class="menu-item" data-menu-action="theme-submenu"><span class="menu-label">主题</span><span class="chevron">›</span></button>' +
    `<button class="menu-item" data-menu-action="autostart"><span class="menu-label">开机自启动</span><span class="check">${state.autostartOn ? CHECK_MARK : ""}</span></button>` +
    '<button class="menu-item" data-menu-action="export"><span class="menu-label">导出计划</span></button>' +
    '<button class="menu-item" data-menu-action="import"><span class="menu-label">导入计划</span></button>' +
    '<button class="menu-item" data-menu-action="sync"><span class="menu-label">同步…</span></button>' +
    '<div class="menu-sep"></div>' +
    '<button class="menu-item menu-item-cta" data-menu-action="community">和 1000+ 小伙伴一起发现好用的免费工具</button>' +
    "</div>";
  const items = THEMES.map(
    ({ name, label, dotClass }) =>
      `<button class="menu-item" data-menu-action="set-theme" data-theme="${name}">` +
      `<span class="theme-dot ${dotClass}"></span><span class="menu-label">${label}</span>` +
      `<span class="check">${name === state.theme ? CHECK_MARK : ""}</span></button>`,
  );
  return `${main}<div class="header-menu theme-submenu" data-menu-sub>${items.join("")}</div>`;
}
