export type { Task, TaskRow, ThemeName } from "./database";
export {
  DEFAULT_THEME,
  getSetting,
  isThemeName,
  loadTheme,
  openDatabase,
  putSetting,
  resetDatabaseCache,
  rowToTask,
  saveTheme,
  THEME_NAMES,
} from "./database";
export type { DayCount } from "./tasks";
export {
  addTask,
  countTasksPerDay,
  deleteTask,
  listAllTasks,
  listInboxTasks,
  listTasksForDay,
  listTasksInRange,
  moveTaskToDay,
  newTaskId,
  nextOrderIndex,
  renameTask,
  rollOverOverdueTasks,
  setTaskCompleted,
  trimTitle,
} from "./tasks";
