// Bringing a plan in from a Markdown file: the person picks the file in the system's open dialog,
// the host reads and adds it in one transaction, and the notice says what came of it.
import { applyHeaderMenu, showInfoNotice } from "../render";
import { BridgeError, importPlanFile, open } from "../shell";
import { state } from "../state";
import { action } from "./actions";
import { refresh } from "./data";

/** "已导入 3 个任务", and how many the plan held already. */
export function importNoticeText(added: number, present: number): string {
  const done = `已导入 ${added} 个任务`;
  return present > 0 ? `${done}，${present} 个已存在` : done;
}

/** "导入计划" of the header menu. A file that is no plan changes nothing; the notice says why. */
export const importFromMenu = action("importFromMenu", async () => {
  state.menuOpen = false;
  state.themeSubmenuOpen = false;
  applyHeaderMenu();
  const path = await open({ filters: [{ name: "Markdown", extensions: ["md", "markdown"] }] });
  if (!path) return;
  try {
    const report = await importPlanFile(path);
    showInfoNotice(importNoticeText(report.added, report.present));
  } catch (error) {
    if (!(error instanceof BridgeError) || error.code !== "bad-args") throw error;
    showInfoNotice(`导入失败：${error.message}`);
    return;
  }
  await refresh();
});
