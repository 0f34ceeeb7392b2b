// The sync panel ("同步…" in the header menu): the account (server address, user name,
// password, "连接"), the to-do calendar to use or a new one named "Zefko", the state ("上次同步
// HH:mm" or the failure), "立即同步" and "停止同步". A dialog of its own above the planner,
// usable by keyboard: Tab stays inside, Escape closes, Enter in a field connects.
import { escapeHtml } from "../views/escape";
import { CalDavClient, type Calendar } from "./caldav";
import { failureMessage } from "./messages";
import {
  markHostReady,
  onSyncStatus,
  requestSync,
  type SyncStatus,
  schedule,
  stopScheduling,
  syncStatus,
} from "./scheduler";
import { dropSyncTables, loadAccountSettings, prepareSyncTables, saveAccountSettings } from "./store";
import { failureOf, forgetHostAccount, hostHttp, setHostAccount } from "./transport";

export const NEW_CALENDAR_NAME = "Zefko";
const NEW_CALENDAR = "__new__";

let overlay: HTMLElement | null = null;
let stopListening: (() => void) | null = null;
let returnFocus: HTMLElement | null = null;
let home: string | null = null;
let calendars: Calendar[] = [];
// While 连接 is under way its own outcome is shown, not that of a run of the old account.
let connecting = false;

function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function markup(): string {
  return (
    '<div class="sync-panel" role="dialog" aria-modal="true" aria-labelledby="sync-title">' +
    '<div class="sync-head"><span id="sync-title">同步</span>' +
    '<button type="button" class="sync-close" data-sync="close" aria-label="关闭">×</button></div>' +
    '<form class="sync-form" data-sync-form>' +
    '<label>服务器地址<input name="server" type="url" placeholder="https://" autocomplete="url" spellcheck="false"></label>' +
    '<label>用户名<input name="user" autocomplete="username" spellcheck="false"></label>' +
    '<label>密码<input name="password" type="password" autocomplete="current-password"></label>' +
    '<button type="submit" class="sync-button sync-primary" data-sync="connect">连接</button>' +
    "</form>" +
    '<div class="sync-calendars" data-sync-calendars hidden>' +
    '<label>日历<select name="calendar" data-sync-calendar></select></label>' +
    '<button type="button" class="sync-button sync-primary" data-sync="use">使用此日历</button>' +
    "</div>" +
    '<p class="sync-state" data-sync-state aria-live="polite"></p>' +
    '<p class="sync-error" data-sync-error role="alert"></p>' +
    '<div class="sync-actions" data-sync-actions hidden>' +
    '<button type="button" class="sync-button sync-primary" data-sync="now">立即同步</button>' +
    '<button type="button" class="sync-button sync-danger" data-sync="stop">停止同步</button>' +
    "</div></div>"
  );
}

function find<T extends HTMLElement>(selector: string): T {
  return (overlay as HTMLElement).querySelector(selector) as T;
}

function showError(text: string): void {
  find("[data-sync-error]").textContent = text;
}

function showStatus(status: SyncStatus): void {
  if (!overlay) return;
  const state = find("[data-sync-state]");
  // Where the runs stand, for whoever waits on the panel (a test, an accessibility tool).
  state.dataset.started = String(status.started);
  state.dataset.finished = String(status.finished);
  state.dataset.state = status.state;
  if (status.state === "syncing") state.textContent = "正在同步…";
  else if (status.lastSync !== null) state.textContent = `上次同步 ${hhmm(status.lastSync)}`;
  else state.textContent = status.state === "off" ? "同步未开启" : "";
  if (!connecting) showError(status.message ?? "");
  find("[data-sync-actions]").hidden = status.state === "off";
}

function showCalendars(): void {
  const select = find<HTMLSelectElement>("[data-sync-calendar]");
  const options = calendars.map((c, i) => `<option value="${i}">${escapeHtml(c.name || c.url)}</option>`);
  options.push(`<option value="${NEW_CALENDAR}">新建日历“${NEW_CALENDAR_NAME}”</option>`);
  select.innerHTML = options.join("");
  find("[data-sync-calendars]").hidden = false;
  select.focus();
}

async function connect(): Promise<void> {
  const form = find<HTMLFormElement>("[data-sync-form]");
  const server = (form.elements.namedItem("server") as HTMLInputElement).value.trim();
  const user = (form.elements.namedItem("user") as HTMLInputElement).value.trim();
  const passwordInput = form.elements.namedItem("password") as HTMLInputElement;
  showError("");
  find("[data-sync-state]").textContent = "正在连接…";
  connecting = true;
  try {
    await setHostAccount(server, user, passwordInput.value);
    // Handed over once: the field does not keep it.
    passwordInput.value = "";
    markHostReady();
    const client = new CalDavClient(hostHttp);
    home = await client.discover(server);
    calendars = await client.todoCalendars(home);
    // The calendar in use stays until another one is chosen.
    const previous = await loadAccountSettings();
    const same = previous?.server === server && previous.user === user;
    await saveAccountSettings({
      server,
      user,
      calendar: same ? previous.calendar : null,
      calendarName: same ? previous.calendarName : null,
    });
    find("[data-sync-state]").textContent = "";
    showCalendars();
  } catch (error) {
    find("[data-sync-state]").textContent = "";
    const failure = failureOf(error);
    showError(
      failure.kind === "failed"
        ? `${failureMessage("failed")}: ${failure.message}`
        : failureMessage(failure.kind),
    );
  } finally {
    connecting = false;
  }
}

async function useCalendar(): Promise<void> {
  const choice = find<HTMLSelectElement>("[data-sync-calendar]").value;
  const account = await loadAccountSettings();
  if (!account || home === null) return;
  showError("");
  try {
    const calendar =
      choice === NEW_CALENDAR
        ? await new CalDavClient(hostHttp).makeCalendar(home, NEW_CALENDAR_NAME)
        : (calendars[Number(choice)] as Calendar);
    // Another calendar: what was kept about the old one means nothing there.
    if (account.calendar !== null && account.calendar !== calendar.url) await dropSyncTables();
    // The host takes a snapshot of the plan before these tables first appear.
    await prepareSyncTables();
    await saveAccountSettings({ ...account, calendar: calendar.url, calendarName: calendar.name });
    find("[data-sync-calendars]").hidden = true;
    schedule();
    showStatus({ ...syncStatus(), state: "idle" });
    await requestSync();
  } catch (error) {
    const failure = failureOf(error);
    showError(
      failure.kind === "failed"
        ? `${failureMessage("failed")}: ${failure.message}`
        : failureMessage(failure.kind),
    );
  }
}

/** Turns sync off: the plan stays; the server's state and the stored password are forgotten. */
export async function stopSync(): Promise<void> {
  stopScheduling();
  await forgetHostAccount().catch(() => undefined);
  await dropSyncTables();
  home = null;
  calendars = [];
}

function focusable(): HTMLElement[] {
  return Array.from(
    (overlay as HTMLElement).querySelectorAll<HTMLElement>("input, select, button:not([disabled])"),
  ).filter((e) => e.offsetParent !== null);
}

function onKey(event: KeyboardEvent): void {
  // The planner's own keys are not for the panel's fields and buttons.
  event.stopPropagation();
  if (event.key === "Escape") {
    event.preventDefault();
    closeSyncPanel();
  } else if (event.key === "Tab") {
    const items = focusable();
    const first = items[0];
    const last = items[items.length - 1];
    if (!first || !last) return;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }
}

async function onClick(event: MouseEvent): Promise<void> {
  event.stopPropagation();
  const target = event.target as Element;
  if (target === overlay) return closeSyncPanel();
  switch (target.closest("[data-sync]")?.getAttribute("data-sync")) {
    case "close":
      return closeSyncPanel();
    case "use":
      return useCalendar();
    case "now":
      await requestSync();
      return;
    case "stop":
      await stopSync();
      showStatus(syncStatus());
      return;
  }
}

export async function openSyncPanel(): Promise<void> {
  if (overlay) return;
  returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  overlay = document.createElement("div");
  overlay.className = "sync-overlay";
  overlay.setAttribute("data-sync-panel", "");
  overlay.innerHTML = markup();
  overlay.addEventListener("keydown", onKey);
  overlay.addEventListener("click", (event) => void onClick(event));
  find("[data-sync-form]").addEventListener("submit", (event) => {
    event.preventDefault();
    void connect();
  });
  document.body.append(overlay);
  const account = await loadAccountSettings().catch(() => null);
  const form = find<HTMLFormElement>("[data-sync-form]");
  if (account) {
    (form.elements.namedItem("server") as HTMLInputElement).value = account.server;
    (form.elements.namedItem("user") as HTMLInputElement).value = account.user;
  }
  showStatus(syncStatus());
  stopListening = onSyncStatus(showStatus);
  (form.elements.namedItem("server") as HTMLInputElement).focus();
}

export function closeSyncPanel(): void {
  stopListening?.();
  stopListening = null;
  overlay?.remove();
  overlay = null;
  returnFocus?.focus();
  returnFocus = null;
}
