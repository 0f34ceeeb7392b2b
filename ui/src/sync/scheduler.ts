// When sync runs: at start, a couple of seconds after each change, every few minutes, and on
// request; never two at a time, never blocking the page. Offline or a server error retries with
// a growing pause and says so quietly; a wrong password or a refused certificate stops syncing
// until the person sets the account up again. A request from a later launch (`zefko --sync`)
// is answered with how its run ended.
import { call, listen } from "../shell";
import { CalDavClient } from "./caldav";
import { type SyncCounts, SyncRun } from "./engine";
import { failureMessage } from "./messages";
import { getLastSync, latestLocalChange, loadAccountSettings, setLastSync } from "./store";
import { failureOf, hostHttp, setHostAccount } from "./transport";

export type SyncState = "off" | "idle" | "syncing" | "retrying" | "stopped";

export interface SyncStatus {
  state: SyncState;
  /** ms of the last complete sync; null when there was none. */
  lastSync: number | null;
  /** The failure of the last attempt, worded for the panel; null when it succeeded. */
  message: string | null;
  lastCounts: SyncCounts | null;
  /** Runs begun and ended since the page started. */
  started: number;
  finished: number;
}

const DEBOUNCE_MS = 2_000;
const WATCH_MS = 2_000;
const PERIOD_MS = 5 * 60_000;
const FIRST_RETRY_MS = 15_000;
const MAX_RETRY_MS = 10 * 60_000;

type Listener = (status: SyncStatus) => void;

/** How a requested sync ended: its counts, the panel's words for its failure, or no account. */
export type SyncOutcome =
  { kind: "synced"; counts: SyncCounts } | { kind: "failed"; message: string } | { kind: "off" };

let status: SyncStatus = {
  state: "off",
  lastSync: null,
  message: null,
  lastCounts: null,
  started: 0,
  finished: 0,
};
const listeners = new Set<Listener>();
let running: Promise<SyncOutcome> | null = null;
let again = false;
let hostReady = false;
let afterChange: () => void = () => undefined;
let timers: ReturnType<typeof setTimeout>[] = [];
let debounce: ReturnType<typeof setTimeout> | undefined;
let retry: ReturnType<typeof setTimeout> | undefined;
let retryDelay = FIRST_RETRY_MS;
let seenChange = 0;

function update(change: Partial<SyncStatus>): void {
  status = { ...status, ...change };
  for (const listener of [...listeners]) listener(status);
}

export function syncStatus(): SyncStatus {
  return status;
}

/** Calls `listener` with every new status; answers a function that stops it. */
export function onSyncStatus(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function clearTimers(): void {
  for (const t of timers) clearInterval(t);
  timers = [];
  clearTimeout(debounce);
  clearTimeout(retry);
}

/** Starts syncing if an account is set up; `refresh` redraws the page after the server changed tasks. */
export async function startSync(refresh: () => void | Promise<void>): Promise<void> {
  afterChange = () => void refresh();
  listen("sync-requested", (payload) => void answerLaunch(payload));
  // Launches that asked while the page was still loading, when no one listened.
  const waiting = await call<number[]>("sync.requests").catch(() => []);
  for (const request of waiting) void answerLaunch({ request });
  const account = await loadAccountSettings().catch(() => null);
  if (!account?.calendar) return;
  update({ state: "idle", lastSync: await getLastSync() });
  schedule();
  void requestSync();
}

/** Begins the timers of a set-up account (after start or after connecting). */
export function schedule(): void {
  clearTimers();
  seenChange = 0;
  timers.push(setInterval(() => void requestSync(), PERIOD_MS));
  timers.push(setInterval(() => void watchChanges(), WATCH_MS));
}

/** Stops every timer and forgets the state; the panel calls it when sync is turned off. */
export function stopScheduling(): void {
  clearTimers();
  hostReady = false;
  update({ state: "off", lastSync: null, message: null, lastCounts: null });
}

/** The host already holds the account (the panel just handed it over). */
export function markHostReady(): void {
  hostReady = true;
}

async function watchChanges(): Promise<void> {
  if (status.state === "off" || status.state === "stopped") return;
  const latest = await latestLocalChange().catch(() => 0);
  if (latest <= seenChange) return;
  const first = seenChange === 0;
  seenChange = latest;
  if (first) return;
  clearTimeout(debounce);
  debounce = setTimeout(() => void requestSync(), DEBOUNCE_MS);
}

/**
 * `zefko --sync` from a later launch, which waits for the outcome: the host names the request
 * the report answers (a host that names none waits for nothing).
 */
async function answerLaunch(payload: unknown): Promise<void> {
  const outcome = await requestSync().catch(
    (): SyncOutcome => ({ kind: "failed", message: failureMessage("failed") }),
  );
  const request = (payload as { request?: unknown } | null)?.request;
  if (typeof request !== "number") return;
  const report =
    outcome.kind === "synced"
      ? { synced: outcome.counts }
      : outcome.kind === "failed"
        ? { failed: outcome.message }
        : { off: true };
  // The launch hears of a lost report from its own wait.
  await call("sync.outcome", { request, ...report }).catch(() => undefined);
}

/** Runs a sync now, or right after the one under way; how the last of them ended. */
export function requestSync(): Promise<SyncOutcome> {
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      let outcome = await runOnce();
      while (again && outcome.kind === "synced") {
        again = false;
        outcome = await runOnce();
      }
      return outcome;
    } finally {
      again = false;
      running = null;
    }
  })();
  return running;
}

async function runOnce(): Promise<SyncOutcome> {
  const account = await loadAccountSettings();
  if (!account?.calendar) return { kind: "off" };
  clearTimeout(retry);
  update({ state: "syncing", started: status.started + 1 });
  try {
    if (!hostReady) {
      await setHostAccount(account.server, account.user);
      hostReady = true;
    }
    // Local changes made from here on belong to the next run.
    seenChange = Math.max(seenChange, await latestLocalChange());
    const counts = await new SyncRun(new CalDavClient(hostHttp), account.calendar).run();
    const now = Date.now();
    await setLastSync(now);
    retryDelay = FIRST_RETRY_MS;
    update({
      state: "idle",
      lastSync: now,
      message: null,
      lastCounts: counts,
      finished: status.finished + 1,
    });
    if (counts.received > 0) afterChange();
    return { kind: "synced", counts };
  } catch (error) {
    const failure = failureOf(error);
    const message = failureMessage(failure.kind);
    if (failure.stopsSync) {
      clearTimers();
      update({ state: "stopped", message, finished: status.finished + 1 });
    } else {
      update({ state: "retrying", message, finished: status.finished + 1 });
      retry = setTimeout(() => void requestSync(), retryDelay);
      retryDelay = Math.min(retryDelay * 2, MAX_RETRY_MS);
    }
    // What the server changed before the failure is already in the tasks.
    afterChange();
    return { kind: "failed", message };
  }
}
