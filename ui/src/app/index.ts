export { DAY_CHECK_INTERVAL_MS, startDayWatcher } from "./dayWatcher";
export { isRendering, loadViewData, refresh, render, rootElement, switchTabView } from "./render";
export { startUi } from "./startup";
export type { ContextMenuState, PickerState, TabName, UiState } from "./state";
export { createUiState, lastSeenDay, state, TAB_ORDER } from "./state";
export { applyTheme } from "./theme";
