export { beginDragMarks, type DropMark, endDragMarks, moveDragGhost, showDropMark } from "./dragMarks";
export { activeEditInput } from "./effects";
export {
  closeHeaderMenu,
  openHeaderMenu,
  toggleThemeSubmenu,
  updateAutostartCheck,
  updateThemeChecks,
} from "./headerMenu";
export { applyHighlight, shownTaskIds } from "./highlight";
export { hideNotice, NOTICE_MS, showDeleteNotice, showInfoNotice } from "./notice";
export { isRendering, render, renderTask, switchTabView } from "./render";
export { rootElement } from "./root";
