// The keyboard, when no text field has the focus (text fields keep every key): an ordered table of
// [key test, action], read on the document so that keys reach it wherever the focus is. The
// first test that matches handles the key. Escape is not here: it keeps its own meanings.
import {
  clearHighlight,
  deleteHighlighted,
  editHighlighted,
  type HighlightStep,
  moveHighlight,
  openNewTaskInput,
  pageMonth,
  redo,
  shiftHighlightedDay,
  shiftHighlightedTask,
  startExport,
  stepSelectedDay,
  switchToTab,
  tickHighlighted,
  undo,
} from "../app";
import { state } from "../state";

type KeyTest = (event: KeyboardEvent) => boolean;
type KeyAction = (event: KeyboardEvent) => Promise<void>;

const plain =
  (...keys: string[]): KeyTest =>
  (event) =>
    !event.ctrlKey && !event.metaKey && !event.altKey && keys.includes(event.key);

/** With Ctrl (Cmd on a Mac keyboard); `shift` says whether Shift is held too. */
const ctrl =
  (key: string, shift = false): KeyTest =>
  (event) =>
    (event.ctrlKey || event.metaKey) &&
    !event.altKey &&
    event.shiftKey === shift &&
    event.key.toLowerCase() === key;

/** With Alt alone: the moves of the highlighted task. */
const alt =
  (key: string): KeyTest =>
  (event) =>
    event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.key === key;

/** Ctrl+1…4 by the key's place, so that a layout putting other signs there still works. */
const ctrlDigit: KeyTest = (event) => (event.ctrlKey || event.metaKey) && /^Digit[1-4]$/.test(event.code);
const plainDigit: KeyTest = (event) => plain("1", "2", "3", "4")(event);

const step =
  (to: HighlightStep): KeyAction =>
  () =>
    moveHighlight(to);

const KEY_TABLE: readonly (readonly [KeyTest, KeyAction])[] = [
  [ctrl("z"), () => undo()],
  [ctrl("z", true), () => redo()],
  [ctrl("y"), () => redo()],
  [ctrl("e"), () => startExport()],
  [ctrl("n"), () => openNewTaskInput()],
  [ctrlDigit, (event) => switchToTab(Number(event.code.slice(5)) - 1)],
  [plainDigit, (event) => switchToTab(Number(event.key) - 1)],
  [plain("n", "N"), () => openNewTaskInput()],
  [plain("ArrowUp"), step("up")],
  [plain("ArrowDown"), step("down")],
  [plain("Home"), step("first")],
  [plain("End"), step("last")],
  [plain(" "), () => tickHighlighted()],
  [plain("Enter", "F2"), () => editHighlighted()],
  [plain("Delete"), () => deleteHighlighted()],
  [plain("ArrowLeft"), () => stepSelectedDay(-1)],
  [plain("ArrowRight"), () => stepSelectedDay(1)],
  [plain("PageUp"), () => pageMonth(-1)],
  [plain("PageDown"), () => pageMonth(1)],
  [alt("ArrowUp"), () => shiftHighlightedTask(-1)],
  [alt("ArrowDown"), () => shiftHighlightedTask(1)],
  [alt("ArrowLeft"), () => shiftHighlightedDay(-1)],
  [alt("ArrowRight"), () => shiftHighlightedDay(1)],
];

function inTextField(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable || target.closest("input, textarea, select") !== null)
  );
}

/** The keys are for the planner itself: not while an overlay or the menu asks for the mouse. */
function overlayOpen(): boolean {
  return state.picker !== null || state.contextMenu !== null || state.menuOpen;
}

/** Completes when the key's action is done; never rejects (the actions handle failures). */
async function onDocumentKeyDown(event: KeyboardEvent): Promise<void> {
  if (event.defaultPrevented || event.isComposing || inTextField(event.target) || overlayOpen()) return;
  // A focused button keeps Space and Enter: they press it.
  if (event.target instanceof HTMLButtonElement && (event.key === " " || event.key === "Enter")) return;
  for (const [test, run] of KEY_TABLE) {
    if (test(event)) {
      event.preventDefault();
      await run(event);
      return;
    }
  }
}

export function installKeyboard(): void {
  document.addEventListener("keydown", (event) => void onDocumentKeyDown(event));
  // A press of the mouse anywhere ends the keyboard's highlight.
  document.addEventListener("mousedown", () => void clearHighlight(), { capture: true });
  // The delete notice lies outside the root element.
  document.addEventListener("click", (event) => {
    if (event.target instanceof Element && event.target.closest("[data-notice-undo]")) void undo();
  });
}
