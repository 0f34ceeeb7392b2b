export type { ThemeName } from "../themes";
export { DEFAULT_THEME, isThemeName, THEME_NAMES } from "../themes";
export type { Task, TaskRow } from "./database";
export {
  deleteSetting,
  getSetting,
  loadTheme,
  openDatabase,
  putSetting,
  resetDatabaseCache,
  rowToTask,
  saveTheme,
} from "./database";
export type { DayCount } from "./tasks";
export {
  addTask,
  countTasksPerDay,
  deleteTask,
  getTask,
  listAllTasks,
  listInboxTasks,
  listTasksForDay,
  listTasksInRange,
  moveTaskToDay,
  newTaskId,
  nextOrderIndex,
  putTask,
  renameTask,
  rollOverOverdueTasks,
  setTaskCompleted,
  trimTitle,
} from "./tasks";
