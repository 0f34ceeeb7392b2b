// Two of the three updates: render (make the root match the state, then focus and scroll as
// the state asks) and switchTabView (the in-place change after a tab click, so pager and
// underline slide). The third, refresh, reloads the data first and lives with the actions.
import morphdom from "morphdom";
import { type DayKey, dayKeyOf } from "../calendar";
import { contextMenuMarkup, datePickerMarkup, headerMenuMarkup } from "../overlays";
import { findTask, state, TAB_ORDER, type TabName, type UiState } from "../state";
import {
  checkIcon,
  closeIcon,
  menuIcon,
  pageMarkup,
  plusIcon,
  TAB_LABELS,
  tabMarkup,
  taskRowMarkup,
  titleMarkup,
} from "../views";
import { focusEditInput, focusNewTaskInput, scrollToSelectedDay } from "./effects";
import { applyHighlight } from "./highlight";
import { rootElement } from "./root";

let rendering = false;

// Only the shown page is built by a full render: with thousands of tasks, building the three
// hidden ones took most of the time of every tick and edit and most of the page's memory. The
// others are built when a tab change brings them into view. Each page's scroll offset is kept
// here while the page is not built, since an empty page cannot hold it.
const builtPages = new Set<TabName>();
let shownTab: TabName | null = null;
const scrollOffsets = new Map<TabName, number>();

function pageElement(root: HTMLElement, tab: TabName): HTMLElement | null {
  return root.querySelector<HTMLElement>(`section.page[data-page="${tab}"]`);
}

function keepScrollOffsets(root: HTMLElement): void {
  for (const tab of builtPages) {
    const page = pageElement(root, tab);
    if (page) scrollOffsets.set(tab, page.scrollTop);
  }
}

function restoreScrollOffset(page: HTMLElement, tab: TabName): void {
  const offset = scrollOffsets.get(tab);
  if (offset !== undefined) page.scrollTop = offset;
}

/** True while render patches the root's content: focus lost to that is not the user's doing. */
export function isRendering(): boolean {
  return rendering;
}

function tabIndex(): number {
  return TAB_ORDER.indexOf(state.tab);
}

function pagerTransform(index: number): string {
  return `translateX(${-25 * index}%)`;
}

function underlineTransform(index: number): string {
  return `translateX(${100 * index}%)`;
}

function saving(s: UiState): boolean {
  return s.inputActive || s.editingTaskId !== null;
}

function fabLabel(s: UiState): string {
  return saving(s) ? "保存" : "添加";
}

function fabIcon(s: UiState): string {
  return saving(s) ? checkIcon : plusIcon;
}

function skeleton(s: UiState, today: DayKey, index: number): string {
  const parts: string[] = [
    '<header class="title-row">',
    `<div class="titles" id="titles">${titleMarkup(s, today)}</div>`,
    `<button class="menu-btn" data-menu-btn aria-label="菜单">${menuIcon}</button>`,
    `<button class="hide-btn" data-hide aria-label="隐藏">${closeIcon}</button>`,
    "</header>",
    '<nav class="tabs">',
    ...TAB_ORDER.map((tab) => tabMarkup(s, tab, TAB_LABELS[tab])),
    `<i class="tab-underline" style="transform:${underlineTransform(index)}"></i>`,
    "</nav>",
    `<main class="content-viewport"><div class="pager" style="transform:${pagerTransform(index)}">`,
    ...TAB_ORDER.map(
      (tab) =>
        `<section class="page" data-page="${tab}">${tab === s.tab ? pageMarkup(s, today, tab) : ""}</section>`,
    ),
    "</div></main>",
    `<button class="fab" id="fab" aria-label="${fabLabel(s)}">${fabIcon(s)}</button>`,
    datePickerMarkup(s, today),
    contextMenuMarkup(s),
    headerMenuMarkup(s),
  ];
  return parts.join("");
}

function editInputs(root: HTMLElement, taskId: string): HTMLInputElement[] {
  const rows = root.querySelectorAll<HTMLElement>(".task-row[data-id]");
  return [...rows]
    .filter((row) => row.dataset.id === taskId)
    .flatMap((row) => [...row.querySelectorAll<HTMLInputElement>("input.edit-input")]);
}

function rowId(element: Element): string | null {
  return element.closest(".task-row")?.getAttribute("data-id") ?? null;
}

function keepWhatIsTyped(from: HTMLElement, to: HTMLElement): boolean {
  // The title in an edit's markup is the stored one; what has been typed into it stays.
  if (from instanceof HTMLInputElement && to instanceof HTMLInputElement) {
    if (from.classList.contains("edit-input") && rowId(from) === rowId(to)) to.value = from.value;
    return true;
  }
  // An unchanged part is left alone, unless it holds an input: equal markup says nothing of
  // an input's text (the new-task input's text must follow the state, emptied after adding).
  return !(from.isEqualNode(to) && from.querySelector("input") === null);
}

/**
 * Makes the root's content match the markup by changing only what differs: after a tick at
 * thousands of tasks a few nodes change instead of every row being built again, and what the user
 * is in the middle of (the focus, an input's text and caret, the hovered row) stays as it is.
 */
function patchRoot(root: HTMLElement, markup: string): void {
  // The menus are built closed; an open one goes at once, as a newly built one would, rather
  // than by its closing transition.
  for (const menu of root.querySelectorAll(".header-menu.open")) menu.remove();
  morphdom(root, `<div>${markup}</div>`, { childrenOnly: true, onBeforeElUpdated: keepWhatIsTyped });
}

/**
 * Shows one task's rows and the title lines as they are in `shown`, leaving the rest of the page
 * alone: a tick shows at the click, in the time the engine needs for one row, while the write
 * and the refresh that makes the whole page match the database follow.
 */
export function renderTask(shown: UiState, id: string): void {
  const root = rootElement();
  const task = findTask(shown, id);
  if (!task) return;
  rendering = true;
  try {
    for (const row of root.querySelectorAll<HTMLElement>(`.task-row[data-id="${CSS.escape(id)}"]`)) {
      const markup = taskRowMarkup(shown, task, row.classList.contains("inbox"));
      morphdom(row, markup, { onBeforeElUpdated: keepWhatIsTyped });
    }
    const titles = root.querySelector<HTMLElement>("#titles");
    const markup = `<div>${titleMarkup(shown, dayKeyOf(new Date()))}</div>`;
    if (titles) morphdom(titles, markup, { childrenOnly: true });
  } finally {
    rendering = false;
  }
}

export function render(): void {
  const root = rootElement();
  const index = tabIndex();
  keepScrollOffsets(root);
  // An edit in progress keeps what the user has typed so far: an input built anew would otherwise
  // show the stored title again (after the midnight refresh, say) and the typing would be lost.
  const editing = state.editingTaskId;
  const typed =
    editing === null
      ? undefined
      : (
          editInputs(root, editing).find((input) => input === document.activeElement) ??
          editInputs(root, editing)[0]
        )?.value;
  // The menus are always rebuilt closed (the caller records that in the state, so that the next
  // click is not spent closing a menu that is no longer shown).
  rendering = true;
  try {
    patchRoot(root, skeleton(state, dayKeyOf(new Date()), index));
  } finally {
    rendering = false;
  }
  builtPages.clear();
  builtPages.add(state.tab);
  shownTab = state.tab;

  if (editing !== null && typed !== undefined && state.editingTaskId === editing) {
    for (const input of editInputs(root, editing)) if (input.value !== typed) input.value = typed;
  }
  const page = pageElement(root, state.tab);
  if (page && !state.pendingScrollToSelected) restoreScrollOffset(page, state.tab);
  if (state.inputActive) focusNewTaskInput();
  focusEditInput();
  scrollToSelectedDay();
  applyHighlight();
}

export function switchTabView(): void {
  const root = rootElement();
  const index = tabIndex();
  const today = dayKeyOf(new Date());
  keepScrollOffsets(root);
  const titles = root.querySelector<HTMLElement>("#titles");
  if (titles) titles.innerHTML = titleMarkup(state, today);
  const pager = root.querySelector<HTMLElement>(".pager");
  if (pager) pager.style.transform = pagerTransform(index);
  const underline = root.querySelector<HTMLElement>(".tab-underline");
  if (underline) underline.style.transform = underlineTransform(index);
  for (const button of root.querySelectorAll<HTMLElement>("[data-tab]")) {
    button.classList.toggle("sel", button.dataset.tab === state.tab);
  }
  // The chosen page is rebuilt (its markup differs when it is the shown one), and so is every page
  // the slide passes over on its way, so that none of them slides by empty.
  const from = shownTab === null ? index : TAB_ORDER.indexOf(shownTab);
  shownTab = state.tab;
  const first = Math.min(from, index);
  const last = Math.max(from, index);
  for (const tab of TAB_ORDER.slice(first, last + 1)) {
    if (tab !== state.tab && builtPages.has(tab)) continue;
    const page = pageElement(root, tab);
    if (!page) continue;
    page.innerHTML = pageMarkup(state, today, tab);
    builtPages.add(tab);
    restoreScrollOffset(page, tab);
  }
  const fab = root.querySelector<HTMLElement>("#fab");
  if (fab) {
    fab.setAttribute("aria-label", fabLabel(state));
    fab.innerHTML = fabIcon(state);
  }
  applyHighlight();
}
