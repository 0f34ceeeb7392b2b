import { dayKeyOf } from "../calendar";
import { exportPlan } from "../export";
import { installEventHandlers } from "../interaction";
import { updateAutostartCheck, updateThemeChecks } from "../overlays";
import { invoke, listen } from "../shell";
import { loadTheme, rollOverOverdueTasks } from "../store";
import { placeWindow, watchWindowGeometry } from "../window";
import { startDayWatcher } from "./dayWatcher";
import { refresh, rootElement } from "./render";
import { state } from "./state";
import { applyTheme } from "./theme";

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function startSequence(): Promise<void> {
  state.theme = await loadTheme();
  await applyTheme(state.theme);
  await placeWindow();
  watchWindowGeometry();
  installEventHandlers();
  listen<string>("theme-changed", (name) => {
    void applyTheme(name).then(updateThemeChecks);
  });
  listen("export-requested", () => {
    void exportPlan();
  });
  // A task added from outside the window (zefko --add) is already stored; show it.
  listen("tasks-changed", () => {
    void refresh();
  });
  state.autostartOn = await invoke<boolean>("get_autostart_cmd");
  listen<boolean>("autostart-changed", (on) => {
    state.autostartOn = on;
    updateAutostartCheck();
  });
  await rollOverOverdueTasks(dayKeyOf(new Date()));
  startDayWatcher();
  await refresh();
  // Start-up time is measured from outside against this mark; it costs nothing at run time.
  performance.mark("zefko-first-render");
}

/** Runs once when the page loads; a failure replaces the window's content with its message. */
export async function startUi(): Promise<void> {
  // The host says so when the database was restored from a snapshot under the running page (or
  // after a failed start): everything shown and cached belongs to the old one.
  listen("data-replaced", () => {
    location.reload();
  });
  try {
    await startSequence();
  } catch (error) {
    console.error(error);
    const message = document.createElement("div");
    message.className = "fatal";
    message.textContent = `启动失败: ${failureText(error)}`;
    rootElement().replaceChildren(message);
  }
}
