import { state } from "../state";
import { saveTheme } from "../store";

/** Applies a theme name as given: unknown names are kept too, loading falls back at the next start. */
export async function applyTheme(name: string): Promise<void> {
  document.documentElement.dataset.theme = name;
  state.theme = name;
  await saveTheme(name);
}
