// Dragging a task row with the mouse: within its list to a new place, onto a day of the week
// strip, the month grid or another day of a grouped list, or onto the "待定" tab. The drag starts
// only once the pointer has moved a few pixels with the button held, so that a click (and a
// double click) stays what it was; Escape ends it with nothing written. Near the top or bottom
// of the page the list scrolls by itself.
import { dropInList, dropOnDay, dropOnUndecided } from "../app";
import {
  beginDragMarks,
  type DropMark,
  endDragMarks,
  moveDragGhost,
  rootElement,
  showDropMark,
} from "../render";
import { findTask, state } from "../state";

/** How far the pointer moves, in CSS pixels, before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;
/** The band at the page's top and bottom edge where the page scrolls while dragging. */
const EDGE = 32;
const SCROLL_STEP = 8;

type Drop = { kind: "list"; beforeId: string | null } | { kind: "day"; day: number } | { kind: "undecided" };

interface Press {
  id: string;
  row: HTMLElement;
  x: number;
  y: number;
}

interface Dragging extends Press {
  x: number;
  y: number;
  drop: Drop | null;
  scrolling: ReturnType<typeof setInterval>;
}

let press: Press | null = null;
let dragging: Dragging | null = null;
/** The click that ends a drag is no click on what lies under the pointer. */
let swallowClick = false;

function rowsOf(list: Element): HTMLElement[] {
  return [...list.querySelectorAll<HTMLElement>(":scope > .task-row[data-id]:not(.input-row)")];
}

function dayOf(element: Element, attribute: string): number {
  return Number(element.getAttribute(attribute));
}

/** The row of the dragged task as shown now (a render may have replaced the element). */
function sourceRow(drag: Press): HTMLElement | null {
  const shown = rootElement().querySelector<HTMLElement>(
    `section.page[data-page="${state.tab}"] .task-row[data-id="${drag.id}"]:not(.input-row)`,
  );
  return shown ?? (drag.row.isConnected ? drag.row : null);
}

/** What a drop at (x, y) would do, and how that shows. */
function dropAt(drag: Press, x: number, y: number): [Drop, DropMark] | null {
  const row = sourceRow(drag);
  const task = findTask(state, drag.id);
  const element = document.elementFromPoint(x, y);
  if (!row || !task || !element) return null;
  const day = element.closest<HTMLElement>("[data-week-day], [data-month-day]");
  if (day) {
    const key = dayOf(day, day.hasAttribute("data-week-day") ? "data-week-day" : "data-month-day");
    return key === task.date
      ? null
      : [
          { kind: "day", day: key },
          { kind: "target", element: day },
        ];
  }
  const tab = element.closest<HTMLElement>('[data-tab="inbox"]');
  if (tab) return task.date === null ? null : [{ kind: "undecided" }, { kind: "target", element: tab }];
  const list = row.parentElement;
  const page = row.closest("section.page");
  if (!list || !page?.contains(element)) return null;
  const section = element.closest<HTMLElement>("[data-day-section]");
  if (section && section !== list) {
    return [
      { kind: "day", day: dayOf(section, "data-day-section") },
      { kind: "target", element: section },
    ];
  }
  const box = list.getBoundingClientRect();
  if (y < box.top - EDGE || y > box.bottom + EDGE) return null;
  const rows = rowsOf(list);
  const next = rows.find((r) => {
    const b = r.getBoundingClientRect();
    return y < b.top + b.height / 2;
  });
  if (next)
    return [
      { kind: "list", beforeId: next.getAttribute("data-id") },
      { kind: "line", row: next, after: false },
    ];
  const last = rows[rows.length - 1];
  return last
    ? [
        { kind: "list", beforeId: null },
        { kind: "line", row: last, after: true },
      ]
    : null;
}

function track(drag: Dragging): void {
  const found = dropAt(drag, drag.x, drag.y);
  drag.drop = found ? found[0] : null;
  showDropMark(sourceRow(drag), found ? found[1] : null);
}

/** Scrolls the dragged row's page while the pointer stays near its top or bottom edge. */
function scrollNearEdge(drag: Dragging): void {
  const page = sourceRow(drag)?.closest<HTMLElement>("section.page");
  if (!page) return;
  const box = page.getBoundingClientRect();
  if (drag.x < box.left || drag.x > box.right) return;
  const step = drag.y < box.top + EDGE ? -SCROLL_STEP : drag.y > box.bottom - EDGE ? SCROLL_STEP : 0;
  if (step === 0) return;
  const before = page.scrollTop;
  page.scrollTop += step;
  if (page.scrollTop !== before) track(drag);
}

function stop(): Dragging | null {
  const drag = dragging;
  press = null;
  dragging = null;
  if (drag) {
    clearInterval(drag.scrolling);
    endDragMarks();
  }
  return drag;
}

function overlayOpen(): boolean {
  return state.picker !== null || state.contextMenu !== null || state.menuOpen;
}

export function onPointerDown(event: PointerEvent): void {
  swallowClick = false;
  if (event.button !== 0 || !event.isPrimary || dragging || overlayOpen()) return;
  const target = event.target;
  if (!(target instanceof Element) || target.closest("input, button")) return;
  const row = target.closest<HTMLElement>(".task-row[data-id]");
  const id = row?.getAttribute("data-id");
  if (!row || !id || row.classList.contains("input-row") || id === state.editingTaskId) return;
  press = { id, row, x: event.clientX, y: event.clientY };
}

export function onPointerMove(event: PointerEvent): void {
  if (dragging) {
    dragging.x = event.clientX;
    dragging.y = event.clientY;
    moveDragGhost(event.clientX, event.clientY);
    track(dragging);
    return;
  }
  if (!press || (event.buttons & 1) === 0) {
    press = null;
    return;
  }
  if (Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_THRESHOLD) return;
  const start = press;
  const drag: Dragging = {
    ...start,
    x: event.clientX,
    y: event.clientY,
    drop: null,
    scrolling: setInterval(() => {
      if (dragging === drag) scrollNearEdge(drag);
    }, 16),
  };
  dragging = drag;
  press = null;
  beginDragMarks(drag.row, start.x, start.y);
  moveDragGhost(drag.x, drag.y);
  track(drag);
}

/** Completes when the drop's action is done; never rejects (the actions handle failures). */
export async function onPointerUp(): Promise<void> {
  const drag = stop();
  if (!drag) return;
  swallowClick = true;
  const drop = drag.drop;
  if (drop?.kind === "list") await dropInList(drag.id, drop.beforeId);
  else if (drop?.kind === "day") await dropOnDay(drag.id, drop.day);
  else if (drop?.kind === "undecided") await dropOnUndecided(drag.id);
}

export function isDragging(): boolean {
  return dragging !== null;
}

export function installDrag(): void {
  rootElement().addEventListener("pointerdown", onPointerDown);
  document.addEventListener("pointermove", onPointerMove);
  document.addEventListener("pointerup", () => void onPointerUp());
  document.addEventListener("pointercancel", () => void stop());
  // Ahead of every other key handler: Escape ends the drag and nothing else.
  window.addEventListener(
    "keydown",
    (event) => {
      if (!dragging) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      // The release that follows is no click on what lies under the pointer either.
      if (event.key === "Escape" && stop()) swallowClick = true;
    },
    { capture: true },
  );
  window.addEventListener(
    "click",
    (event) => {
      if (!swallowClick) return;
      swallowClick = false;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    { capture: true },
  );
}
