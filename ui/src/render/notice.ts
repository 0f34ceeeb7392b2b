// The small notice at the bottom of the window after a delete: "已删除「title」" with a button
// "撤销" that takes the delete back; or after an import, what it did. It lies outside the root element, so full renders leave it;
// it goes after a few seconds or with the next change.
import { escapeHtml } from "../views";

const NOTICE_MS = 5000;

let timer: ReturnType<typeof setTimeout> | undefined;

function noticeElement(): HTMLElement | null {
  return document.getElementById("notice");
}

/** Shows `markup` as the one notice, for NOTICE_MS. */
function showNotice(markup: string): void {
  hideNotice();
  const notice = document.createElement("div");
  notice.id = "notice";
  notice.className = "notice";
  notice.setAttribute("role", "status");
  notice.innerHTML = markup;
  document.body.append(notice);
  timer = setTimeout(hideNotice, NOTICE_MS);
}

export function showDeleteNotice(title: string): void {
  showNotice(
    `<span class="notice-text">已删除「${escapeHtml(title)}」</span><button class="notice-undo" data-notice-undo>撤销</button>`,
  );
}

/** A notice that only tells, such as what an import did or why it did nothing. */
export function showInfoNotice(text: string): void {
  showNotice(`<span class="notice-text">${escapeHtml(text)}</span>`);
}

export function hideNotice(): void {
  clearTimeout(timer);
  timer = undefined;
  noticeElement()?.remove();
}
