// Shared steps for the planner's page tests: seeding a plan through the devhost's SQL bridge,
// reading it back, reading the page, and recording the page's calls to the host.
import type { Page, Request } from "playwright-core";
import { expect } from "vitest";
import type { Devhost } from "../tests/devhost";

export const DB = "sqlite:vornel.db";
export const TABS = ["today", "week", "month", "inbox"] as const;
export type Tab = (typeof TABS)[number];

/** Days since 1970-01-01 of a calendar date, as the page stores them. */
export function dayKey(year: number, month: number, day: number): number {
  return Date.UTC(year, month - 1, day) / 86_400_000;
}

export interface SeedTask {
  id?: string;
  title: string;
  date: number | null;
  completed?: boolean;
  /** Defaults to `date`. */
  originalDate?: number | null;
  orderIndex?: number;
}

export interface StoredTask {
  id: string;
  title: string;
  date: number | null;
  completed: number;
  orderIndex: number;
  originalDate: number | null;
}

/** Runs a statement beside the page, on the host's own connection. */
export async function exec(host: Devhost, query: string, values: unknown[] = []): Promise<void> {
  await host.bridge("sql.execute", { db: DB, query, values });
}

export function selectRows<T>(host: Devhost, query: string, values: unknown[] = []): Promise<T[]> {
  return host.bridge<T[]>("sql.select", { db: DB, query, values });
}

/** A settings row as stored, or undefined. */
export async function storedSetting(host: Devhost, key: string): Promise<string | undefined> {
  const rows = await selectRows<{ value: string }>(host, "SELECT value FROM settings WHERE key = ?", [key]);
  return rows[0]?.value;
}

/** Settings rows as a previous run would have left them. */
export async function storeSettings(host: Devhost, settings: Record<string, string>): Promise<void> {
  await createTables(host);
  for (const [key, value] of Object.entries(settings)) {
    await exec(host, "INSERT INTO settings (key, value) VALUES (?, ?)", [key, value]);
  }
}

export async function createTables(host: Devhost): Promise<void> {
  await exec(
    host,
    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, " +
      "completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER)",
  );
  await exec(host, "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

let serial = 0;

/** A fixed-form id per seeded task, so a failing test names the row it means. */
export function seedId(): string {
  serial += 1;
  return `5eed0000-0000-4000-8000-${String(serial).padStart(12, "0")}`;
}

/** Creates the tables and inserts the tasks in order; returns their ids. */
export async function seedTasks(host: Devhost, tasks: SeedTask[]): Promise<string[]> {
  await createTables(host);
  const ids: string[] = [];
  for (const [i, task] of tasks.entries()) {
    const id = task.id ?? seedId();
    ids.push(id);
    await exec(
      host,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, ?, ?, ?, ?)",
      [
        id,
        task.title,
        task.date,
        task.completed ? 1 : 0,
        1_700_000_000_000 + i,
        task.orderIndex ?? i + 1,
        task.originalDate === undefined ? task.date : task.originalDate,
      ],
    );
  }
  return ids;
}

export function storedTasks(host: Devhost): Promise<StoredTask[]> {
  return host.bridge<StoredTask[]>("sql.select", {
    db: DB,
    query: "SELECT id, title, date, completed, orderIndex, originalDate FROM tasks ORDER BY createdAt, id",
    values: [],
  });
}

export async function storedTask(host: Devhost, id: string): Promise<StoredTask | undefined> {
  return (await storedTasks(host)).find((t) => t.id === id);
}

/** The visible titles of the task rows of one page, in order. */
export function rowTitles(page: Page, tab: Tab): Promise<string[]> {
  return page.$$eval(`section[data-page="${tab}"] .task-row .title`, (els) =>
    els.map((el) => el.textContent ?? ""),
  );
}

/** The two title lines. */
export function titleLines(page: Page): Promise<string[]> {
  return page.$$eval("#titles > div", (els) => els.map((el) => el.textContent ?? ""));
}

/** A task row of a page, by its exact title. */
export function taskRow(page: Page, tab: Tab, title: string) {
  return page
    .locator(`section[data-page="${tab}"] .task-row`)
    .filter({ has: page.locator(".title", { hasText: new RegExp(`^${escapeRegExp(title)}$`) }) });
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export async function showTab(page: Page, tab: Tab): Promise<void> {
  await page.click(`.tab[data-tab="${tab}"]`);
  await expect.poll(() => page.getAttribute(`.tab[data-tab="${tab}"]`, "class")).toBe("tab sel");
}

/**
 * Marks the current content so that a later full render can be told apart: a full render brings
 * every element back to its markup, which drops this mark from the floating button; an in-place
 * change leaves it.
 */
export async function markContent(page: Page): Promise<void> {
  await page.evaluate(() => document.getElementById("fab")?.setAttribute("data-old", ""));
}

export async function waitForRender(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const fab = document.getElementById("fab");
    return fab !== null && !fab.hasAttribute("data-old");
  });
}

export async function isSameContent(page: Page): Promise<boolean> {
  return page.evaluate(() => document.getElementById("fab")?.hasAttribute("data-old") === true);
}

export interface BridgeCall {
  op: string;
  args: Record<string, unknown>;
}

export interface BridgeTraffic {
  /**
   * Every call the page has made to the host since watching began, in order, but the saves of
   * the window's place: those run on a clock of their own, half a second after the window last
   * moved, whatever the case does. After the start-up's placement one may or may not come (as
   * the move's notice reaches the page before or after it listens), and on a busy machine inside
   * the first case, where it would be taken for the case's own call. quiet() waits for them too.
   */
  calls: BridgeCall[];
  /** Resolves once no call has been open, or started, for `ms` milliseconds. */
  quiet(ms?: number): Promise<void>;
}

function isGeometrySave(call: BridgeCall): boolean {
  return call.op === "sql.execute" && (call.args.values as unknown[] | undefined)?.[0] === "window_geom";
}

/** Watches the page's calls to the host from now on. */
export function watchBridge(page: Page): BridgeTraffic {
  const calls: BridgeCall[] = [];
  // Only requests seen starting count: one already on its way when the watch began ends unseen.
  const open = new Set<Request>();
  let lastChange = Date.now();
  const isBridge = (request: Request) => request.method() === "POST" && request.url().endsWith("/bridge");
  page.on("request", (request) => {
    if (!isBridge(request)) return;
    open.add(request);
    lastChange = Date.now();
    let call: BridgeCall;
    try {
      call = JSON.parse(request.postData() ?? "") as BridgeCall;
    } catch {
      call = { op: "?", args: {} };
    }
    if (!isGeometrySave(call)) calls.push(call);
  });
  const done = (request: Request) => {
    if (!open.delete(request)) return;
    lastChange = Date.now();
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return {
    calls,
    async quiet(ms = 300) {
      for (;;) {
        // The page's microtasks (the render after the last answer) run before any new request.
        await page.evaluate(() => Promise.resolve());
        if (open.size === 0 && Date.now() - lastChange >= ms) return;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
}

/** The host commands among recorded calls, by name. */
export function commandsOf(calls: BridgeCall[]): string[] {
  return calls.filter((c) => c.op === "invoke").map((c) => String(c.args.cmd));
}
