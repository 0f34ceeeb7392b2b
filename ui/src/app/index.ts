export * from "./actions";
export { loadViewData } from "./data";
export * from "./importing";
export * from "./ordering";
export { startUi } from "./startup";
