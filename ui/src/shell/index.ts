export type { HostEvent } from "./bridge";
export { BridgeError, call, invoke, listen, useDevhost } from "./bridge";
export type { DialogFilter } from "./dialog";
export { save } from "./dialog";
export { writeTextFile } from "./fs";
export type { ExecuteResult, SqlValue, Statement } from "./sql";
export { Database } from "./sql";
export type { Monitor, Position, Size, Unit } from "./window";
export { appWindow } from "./window";
