export * from "./actions";
export { loadViewData, refresh } from "./data";
export { DAY_CHECK_INTERVAL_MS, startDayWatcher } from "./dayWatcher";
export * from "./importing";
export * from "./ordering";
export { clearWindowGeometry, loadWindowGeometry, placeWindow, saveWindowGeometry } from "./placement";
export { startUi } from "./startup";
export { applyTheme } from "./theme";
