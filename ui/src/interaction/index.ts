export { commitEdit, findTask, focusEditInput, startEdit } from "./edit";
export {
  dayForNewTask,
  installEventHandlers,
  onClick,
  onContextMenu,
  onFocusOut,
  onKeyDown,
  onMouseDown,
  PICKER_MONTH_RANGE,
} from "./handlers";
export { wireNewTaskInput } from "./newTask";
export { scrollToSelectedDay } from "./scroll";
