// What a drag of a task row shows: a copy of the row under the pointer, the row itself faded,
// a line where it would land in its list, and the day or tab that would take it. Marks are
// classes on the rows and targets; the copy lies outside the root element, so a render during
// the drag leaves it, and the next pointer move puts the marks back.
import { rootElement } from "./root";

const MARKS = ["drag-source", "drop-before", "drop-after", "drop-target"] as const;

const GHOST_BELOW = 14;

let ghost: HTMLElement | null = null;
/** Where along the row the pointer took hold of it. */
let grabX = 0;

/** Starts the marks of a drag of `row`, grabbed at the pointer's place (x, y). */
export function beginDragMarks(row: HTMLElement, x: number, y: number): void {
  endDragMarks();
  const box = row.getBoundingClientRect();
  grabX = x - box.left;
  ghost = row.cloneNode(true) as HTMLElement;
  ghost.classList.remove("hl");
  ghost.classList.add("drag-ghost");
  ghost.removeAttribute("data-id");
  ghost.setAttribute("aria-hidden", "true");
  ghost.style.width = `${box.width}px`;
  document.body.append(ghost);
  document.body.classList.add("dragging-task");
  moveDragGhost(x, y);
}

/** The copy hangs just below the pointer, so that the day or tab under it stays in sight. */
export function moveDragGhost(x: number, y: number): void {
  if (ghost) ghost.style.transform = `translate(${x - grabX}px, ${y + GHOST_BELOW}px)`;
}

/** Where the row would go now: before or after a row of its list, onto a day or tab, or nowhere. */
export type DropMark =
  { kind: "line"; row: HTMLElement; after: boolean } | { kind: "target"; element: HTMLElement } | null;

/** Marks the dragged row and what would take it; every other mark goes. */
export function showDropMark(source: HTMLElement | null, mark: DropMark): void {
  clearMarks();
  source?.classList.add("drag-source");
  if (mark?.kind === "line") mark.row.classList.add(mark.after ? "drop-after" : "drop-before");
  else if (mark?.kind === "target") mark.element.classList.add("drop-target");
}

function clearMarks(): void {
  for (const name of MARKS) {
    for (const element of rootElement().querySelectorAll(`.${name}`)) element.classList.remove(name);
  }
}

export function endDragMarks(): void {
  clearMarks();
  ghost?.remove();
  ghost = null;
  document.body.classList.remove("dragging-task");
}
