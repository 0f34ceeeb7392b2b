export { installEventHandlers } from "./handlers";
