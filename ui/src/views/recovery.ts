// The window's content when the task database cannot be opened: what is wrong with the file in
// plain words, and the way back (the newest snapshot that passes the check, with a button that
// restores it), or where the damaged file lies when there is none.
import type { DatabaseProblem, RecoveryReport } from "../shell";
import { escapeHtml } from "./escape";

export interface RecoveryView {
  report: RecoveryReport;
  /** The restore is under way: the button waits. */
  restoring: boolean;
  /** Why the last restore failed, in the host's words. */
  failure: string | null;
}

export const RECOVERY_TITLE = "无法打开任务数据库";

const REASONS: Record<DatabaseProblem, string> = {
  "not-a-database": "文件里已经不是任务数据：它的开头被覆盖或写坏了，可能是被别的程序改写过。",
  truncated: "文件不完整：后面的一部分丢失了，常见于复制或保存到一半时被打断。",
  damaged: "文件有一部分已损坏，其中的内容读不出来，常见于写入时断电或磁盘出错。",
};

/** "20260318-100000" (the snapshot's local time) → "2026年3月18日 10:00". */
export function snapshotTime(stamp: string): string {
  const parts = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})$/.exec(stamp);
  if (!parts) return stamp;
  const [, year, month, day, hour, minute] = parts;
  return `${year}年${Number(month)}月${Number(day)}日 ${hour}:${minute}`;
}

function offerMarkup(view: RecoveryView): string {
  const { snapshot, failing, folder } = view.report;
  if (!snapshot) {
    const none =
      failing > 0
        ? `快照文件夹里的 ${failing} 个快照也都已损坏，没有可以恢复的快照。`
        : "没有可以恢复的快照。";
    return (
      `<p class="recovery-offer">${none}</p>` +
      `<p class="recovery-note">损坏的文件仍在原处，请保留它：<span class="recovery-path">${escapeHtml(view.report.database)}</span>` +
      "若想从空白的计划重新开始，先退出 Zefko，把这个文件移到别处，再启动。</p>"
    );
  }
  const skipped =
    failing > 0 ? `<p class="recovery-note">更新的 ${failing} 个快照也已损坏，已跳过。</p>` : "";
  const disabled = view.restoring ? " disabled" : "";
  return (
    `<p class="recovery-offer">可以恢复到 ${escapeHtml(snapshotTime(snapshot.stamp))} 的快照，其中有 ${snapshot.tasks} 项任务；之后的改动无法找回。</p>` +
    skipped +
    `<button class="recovery-restore" data-recovery-restore${disabled}>${view.restoring ? "正在恢复…" : "恢复此快照"}</button>` +
    `<p class="recovery-note">损坏的文件不会删除，会加上日期另存在快照文件夹里：<span class="recovery-path">${escapeHtml(folder)}</span></p>`
  );
}

export function recoveryMarkup(view: RecoveryView): string {
  const failure = view.failure
    ? `<p class="recovery-failure" role="alert">恢复失败: ${escapeHtml(view.failure)}</p>`
    : "";
  return (
    '<section class="recovery">' +
    `<h1 class="recovery-title">${RECOVERY_TITLE}</h1>` +
    `<p class="recovery-reason">${REASONS[view.report.problem] ?? REASONS.damaged}</p>` +
    offerMarkup(view) +
    failure +
    `<p class="recovery-detail">${escapeHtml(view.report.detail)}</p>` +
    "</section>"
  );
}
