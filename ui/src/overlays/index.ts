export { CHECK_MARK, contextMenuMarkup, datePickerMarkup, headerMenuMarkup } from "./markup";
