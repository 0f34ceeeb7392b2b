export type { ThemeName } from "../themes";
export { DEFAULT_THEME, isThemeName, THEME_NAMES } from "../themes";
export type { Task } from "./database";
export {
  DATABASE_CONNECTION,
  DATABASE_FILE,
  deleteSetting,
  getSetting,
  loadTheme,
  openDatabase,
  putSetting,
  resetDatabaseCache,
  rowToTask,
  saveTheme,
} from "./database";
export { getTasks, listTasksOfList, moveTaskToUndecided, writeOrder } from "./moves";
export type { DayCount, Query } from "./tasks";
export {
  addTask,
  countTasksPerDay,
  deleteTask,
  getTask,
  inboxTasks,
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
  runQueries,
  runQuery,
  setTaskCompleted,
  tasksForDay,
  tasksInRange,
  tasksPerDay,
  trimTitle,
} from "./tasks";
