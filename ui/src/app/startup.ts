import { dayKeyOf } from "../calendar";
import { render, rootElement } from "../render";
import { invoke, listen } from "../shell";
import { state } from "../state";
import { loadTheme, rollOverOverdueTasks } from "../store";
import { followHostAutostart, followHostTasks, followHostTheme, startExport } from "./actions";
import { loadAllViewData } from "./data";
import { startDayWatcher } from "./dayWatcher";
import { failureText } from "./failure";
import { placeWindow, watchWindowGeometry } from "./placement";
import { offerRecovery } from "./recovery";
import { applyTheme } from "./theme";

// The start-up's steps form four lines that share nothing: the theme, the window's place and the
// input, the autostart flag, and the tasks. Each line keeps its steps in their order; the lines
// run side by side, since every step waits on the host and waiting for them one after another
// made the start-up a chain of round trips. The first render comes once all four are done, so it
// shows the whole state, as it did at the end of the chain.
async function themeLine(): Promise<void> {
  state.theme = await loadTheme();
  await applyTheme(state.theme);
  listen<string>("theme-changed", (name) => void followHostTheme(name));
}

async function windowLine(installEventHandlers: () => void): Promise<void> {
  await placeWindow();
  watchWindowGeometry();
  installEventHandlers();
  listen("export-requested", () => void startExport());
  // A task added from outside the window (zefko --add) is already stored; show it.
  listen("tasks-changed", () => void followHostTasks());
}

async function autostartLine(): Promise<void> {
  state.autostartOn = await invoke<boolean>("get_autostart_cmd");
  listen<boolean>("autostart-changed", (on) => void followHostAutostart(on));
}

async function tasksLine(): Promise<void> {
  await rollOverOverdueTasks(dayKeyOf(new Date()));
  await loadAllViewData();
}

// Where the start-up's time goes is read from outside against these marks, as the first render is.
function marked(line: string, done: Promise<void>): Promise<void> {
  return done.then(() => {
    performance.mark(`zefko-line-${line}`);
  });
}

async function startSequence(installEventHandlers: () => void): Promise<void> {
  await Promise.all([
    marked("theme", themeLine()),
    marked("window", windowLine(installEventHandlers)),
    marked("autostart", autostartLine()),
    marked("tasks", tasksLine()),
  ]);
  startDayWatcher();
  render();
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
    // A damaged task database gets a way back instead of the bare failure.
    if (await offerRecovery()) return;
    const message = document.createElement("div");
    message.className = "fatal";
    message.textContent = `启动失败: ${failureText(error)}`;
    rootElement().replaceChildren(message);
  }
}
