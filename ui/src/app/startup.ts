import { dayKeyOf } from "../calendar";
import { rootElement } from "../render";
import { invoke, listen } from "../shell";
import { state } from "../state";
import { loadTheme, rollOverOverdueTasks } from "../store";
import { exportOnRequest, followHostAutostart, followHostTasks, followHostTheme } from "./actions";
import { refresh } from "./data";
import { startDayWatcher } from "./dayWatcher";
import { placeWindow, watchWindowGeometry } from "./placement";
import { applyTheme } from "./theme";

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function startSequence(installEventHandlers: () => void): Promise<void> {
  state.theme = await loadTheme();
  await applyTheme(state.theme);
  await placeWindow();
  watchWindowGeometry();
  installEventHandlers();
  listen<string>("theme-changed", (name) => void followHostTheme(name));
  listen("export-requested", () => void exportOnRequest());
  // A task added from outside the window (zefko --add) is already stored; show it.
  listen("tasks-changed", () => void followHostTasks());
  state.autostartOn = await invoke<boolean>("get_autostart_cmd");
  listen<boolean>("autostart-changed", (on) => void followHostAutostart(on));
  await rollOverOverdueTasks(dayKeyOf(new Date()));
  startDayWatcher();
  await refresh();
  // Start-up time is measured from outside against this mark; it costs nothing at run time.
  performance.mark("zefko-first-render");
}

/**
 * Runs once when the page loads; a failure replaces the window's content with its message.
 * The input handlers are given by the caller: they sit above the actions they call.
 */
export async function startUi(installEventHandlers: () => void): Promise<void> {
  // The host says so when the database was restored from a snapshot under the running page (or
  // after a failed start): everything shown and cached belongs to the old one.
  listen("data-replaced", () => {
    location.reload();
  });
  try {
    await startSequence(installEventHandlers);
  } catch (error) {
    console.error(error);
    const message = document.createElement("div");
    message.className = "fatal";
    message.textContent = `启动失败: ${failureText(error)}`;
    rootElement().replaceChildren(message);
  }
}
