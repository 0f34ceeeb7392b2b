// Optional sync of the plan with a CalDAV server the person already uses.
export { closeSyncPanel, openSyncPanel, stopSync } from "./panel";
export { onSyncStatus, requestSync, startSync, syncStatus } from "./scheduler";
