export * from "./actions";
export { loadViewData } from "./data";
export { startUi } from "./startup";
