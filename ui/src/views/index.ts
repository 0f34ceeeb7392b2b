export { monthGridMarkup, monthTitle, weekdayHeaderRow, weekStripMarkup } from "./calendarViews";
export { escapeHtml } from "./escape";
export * from "./icons";
export type { FlatListOptions, GroupedListOptions } from "./lists";
export { EMPTY_HINTS, flatListMarkup, groupedListMarkup, inputRowMarkup, taskRowMarkup } from "./lists";
export { pageMarkup } from "./pages";
export type { RecoveryView } from "./recovery";
export { RECOVERY_TITLE, recoveryMarkup, snapshotTime } from "./recovery";
export { fourDigitYear, TAB_LABELS, tabMarkup, titleMarkup } from "./titles";
