export { CLICK_TABLE, onClick } from "./dispatcher";
export { installEventHandlers, onContextMenu, onFocusOut, onInput, onKeyDown, onMouseDown } from "./handlers";
export { KEY_TABLE, onDocumentKeyDown } from "./keys";
