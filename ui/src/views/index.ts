export { monthGridMarkup, monthTitle, weekdayHeaderRow, weekStripMarkup } from "./calendarViews";
export { escapeHtml } from "./escape";
export * from "./icons";
export { flatListMarkup, groupedListMarkup, inputRowMarkup, taskRowMarkup } from "./lists";
export { pageMarkup } from "./pages";
export type { RecoveryView } from "./recovery";
export { recoveryMarkup, snapshotTime } from "./recovery";
export { TAB_LABELS, tabMarkup, titleMarkup } from "./titles";
