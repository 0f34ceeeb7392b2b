export { activeEditInput } from "./effects";
export {
  closeHeaderMenu,
  openHeaderMenu,
  toggleThemeSubmenu,
  updateAutostartCheck,
  updateThemeChecks,
} from "./headerMenu";
export { isRendering, render, switchTabView } from "./render";
export { rootElement } from "./root";
