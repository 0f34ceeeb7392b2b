// The one click dispatcher on the root element: an ordered table of tests, each paired with the
// action it starts. The first test that finds its element handles the click; no later test is
// made. The dispatcher only maps a click to an action; the actions change the state.
import {
  chooseTheme,
  closeMenu,
  contextMenuChoice,
  dismissContextMenu,
  dismissPicker,
  hideWindow,
  importFromMenu,
  moveMonth,
  moveToPickedDay,
  openCommunity,
  openPicker,
  pagePicker,
  pressFab,
  selectMonthDay,
  selectWeekDay,
  startExport,
  switchTab,
  toggleAutostart,
  toggleMenu,
  toggleTask,
  toggleThemeMenu,
} from "../app";
import { state, type TabName } from "../state";
import { openSyncPanel } from "../sync";

/** The element a test found for the click, or null when the test does not apply. */
type Test = (target: Element) => Element | null;
type Handler = (element: Element) => void | Promise<void>;

/** The clicked element or one of its ancestors matches. */
const closest =
  (selector: string): Test =>
  (target) =>
    target.closest(selector);

/** The clicked element itself carries the attribute: a click on an overlay, not on what it holds. */
const itself =
  (attribute: string): Test =>
  (target) =>
    target.hasAttribute(attribute) ? target : null;

const whenMenuOpen: Test = (target) => (state.menuOpen ? target : null);

/** The row of the task being edited: a press inside its edit input leaves the edit open. */
const editedRow: Test = (target) => {
  if (state.editingTaskId === null) return null;
  const row = target.closest(".task-row");
  return row?.getAttribute("data-id") === state.editingTaskId ? row : null;
};

const taskRow: Test = (target) => {
  const row = target.closest(".task-row");
  return row && !row.classList.contains("input-row") ? row : null;
};

function number(element: Element, attribute: string): number {
  return Number(element.getAttribute(attribute));
}

function menuAction(item: Element): Promise<void> | undefined {
  switch (item.getAttribute("data-menu-action")) {
    case "theme-submenu":
      return toggleThemeMenu();
    case "set-theme":
      return chooseTheme(item.getAttribute("data-theme") ?? "");
    case "autostart":
      return toggleAutostart();
    case "export":
      return startExport();
    case "import":
      return importFromMenu();
    case "sync":
      return closeMenu().then(openSyncPanel);
    case "community":
      return openCommunity();
  }
}

function taskRowClick(row: Element): Promise<void> {
  const id = row.getAttribute("data-id") ?? "";
  return row.classList.contains("inbox") ? openPicker(id) : toggleTask(id);
}

const CLICK_TABLE: readonly (readonly [Test, Handler])[] = [
  /* 1 */ [closest("[data-menu-btn]"), () => toggleMenu()],
  /* 2 */ [closest("[data-menu-action]"), menuAction],
  /* 3 */ [whenMenuOpen, () => closeMenu()],
  /* 4 */ [closest("[data-hide]"), () => hideWindow()],
  /* 5 */ [closest("[data-tab]"), (tab) => switchTab(tab.getAttribute("data-tab") as TabName)],
  /* 6 */ [closest("[data-week-day]"), (day) => selectWeekDay(number(day, "data-week-day"))],
  /* 7 */ [closest("[data-month-day]"), (cell) => selectMonthDay(number(cell, "data-month-day"))],
  /* 8 */ [closest("[data-mdelta]"), (nav) => moveMonth(number(nav, "data-mdelta"))],
  /* 9 */ [closest("[data-ctx-action]"), (item) => contextMenuChoice(item.getAttribute("data-ctx-action"))],
  /* 10 */ [itself("data-ctx-dismiss"), () => dismissContextMenu()],
  /* 11 */ [editedRow, () => undefined],
  /* 12 */ [taskRow, taskRowClick],
  /* 13 */ [closest("[data-picker-day]"), (day) => moveToPickedDay(number(day, "data-picker-day"))],
  /* 14 */ [closest("[data-picker-delta]"), (nav) => pagePicker(number(nav, "data-picker-delta"))],
  /* 15 */ [itself("data-picker-dismiss"), () => dismissPicker()],
  /* 16 */ [closest("#fab"), () => pressFab()],
  // 17: nothing else reacts to a click.
];

/** Completes when the action it started is done; never rejects (the actions handle failures). */
export async function onClick(event: MouseEvent): Promise<void> {
  const target = event.target;
  if (!(target instanceof Element)) return;
  for (const [test, handle] of CLICK_TABLE) {
    const element = test(target);
    if (element) {
      await handle(element);
      return;
    }
  }
}
