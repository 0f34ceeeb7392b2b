export {
  closeHeaderMenu,
  openHeaderMenu,
  toggleThemeSubmenu,
  updateAutostartCheck,
  updateThemeChecks,
} from "./headerMenu";
export { CHECK_MARK, contextMenuMarkup, datePickerMarkup, headerMenuMarkup, THEMES } from "./markup";
