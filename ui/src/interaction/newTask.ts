// The new-task input row: its text lives in the state, so it survives every render in between.
import { render, rootElement } from "../app/render";
import { state } from "../app/state";

// Renders that follow each other within one task both queue a wiring for the same input.
const wired = new WeakSet<HTMLInputElement>();

export function wireNewTaskInput(): void {
  queueMicrotask(() => {
    const input = rootElement().querySelector<HTMLInputElement>("#task-input");
    if (!input || wired.has(input)) return;
    wired.add(input);
    input.focus();
    const end = input.value.length;
    input.setSelectionRange(end, end);
    input.addEventListener("input", () => {
      state.inputText = input.value;
    });
    input.addEventListener("keydown", (event) => {
      // An Enter that confirms an input-method candidate belongs to the candidate, not to us.
      if (event.isComposing) return;
      if (event.key === "Enter") {
        event.preventDefault();
        document.getElementById("fab")?.click();
      } else if (event.key === "Escape") {
        state.inputActive = false;
        state.inputText = "";
        render();
      }
    });
    input.closest(".task-row")?.scrollIntoView({ behavior: "smooth", block: "nearest" });
  });
}
