// The start-up's way back from a task database that cannot be opened: the window shows what is
// wrong and offers the newest sound snapshot; its restore keeps the damaged file, and the page
// then starts again on the restored plan.
import { rootElement } from "../render";
import { inspectDatabase, type RecoveryReport, restoreSnapshot } from "../shell";
import { isThemeName } from "../themes";
import { type RecoveryView, recoveryMarkup } from "../views";
import { failureText } from "./failure";

function show(view: RecoveryView): void {
  const root = rootElement();
  root.innerHTML = recoveryMarkup(view);
  const button = root.querySelector<HTMLButtonElement>("[data-recovery-restore]");
  const snapshot = view.report.snapshot;
  if (!button || !snapshot) return;
  button.addEventListener("click", () => void restore(view.report, snapshot.name));
  if (!view.restoring) button.focus();
}

async function restore(report: RecoveryReport, name: string): Promise<void> {
  show({ report, restoring: true, failure: null });
  try {
    await restoreSnapshot(name);
  } catch (error) {
    console.error("restoreSnapshot failed:", error);
    show({ report, restoring: false, failure: failureText(error) });
    return;
  }
  // Everything the page has cached came from the failed start: begin again on the restored file.
  location.reload();
}

/**
 * After a failed start: when the host finds the task database damaged, shows the way back and
 * answers true; otherwise (or when even asking fails) answers false and leaves the window alone.
 */
export async function offerRecovery(): Promise<boolean> {
  let report: RecoveryReport | null;
  try {
    report = await inspectDatabase();
  } catch (error) {
    console.error("inspectDatabase failed:", error);
    return false;
  }
  if (!report) return false;
  // The page's own theme setting lives in the damaged file; the host's choice stands in for it.
  const html = document.documentElement;
  if (!html.hasAttribute("data-theme") && isThemeName(report.theme))
    html.setAttribute("data-theme", report.theme);
  show({ report, restoring: false, failure: null });
  return true;
}
