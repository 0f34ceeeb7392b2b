export { beginDragMarks, type DropMark, endDragMarks, moveDragGhost, showDropMark } from "./dragMarks";
export { activeEditInput } from "./effects";
export { applyHeaderMenu, updateAutostartCheck, updateThemeChecks } from "./headerMenu";
export { applyHighlight, shownTaskIds } from "./highlight";
export { hideNotice, showDeleteNotice, showInfoNotice } from "./notice";
export { isRendering, render, renderTask, switchTabView } from "./render";
export { rootElement } from "./root";
