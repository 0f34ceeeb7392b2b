export { BridgeError, call, invoke, listen, useDevhost } from "./bridge";
export { save } from "./dialog";
export { writeTextFile } from "./fs";
export type { DatabaseProblem, RecoveryReport, RestoreResult } from "./recovery";
export { inspectDatabase, restoreSnapshot } from "./recovery";
export type { SqlValue } from "./sql";
export { Database } from "./sql";
export type { Monitor, Position, Size } from "./window";
export { appWindow } from "./window";
