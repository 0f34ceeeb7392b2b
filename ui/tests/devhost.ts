// Starts a real zefko-devhost for a test: the host core behind loopback HTTP, a real SQLite file
// in a fresh configuration folder, a simulated window and tray. The binary is
// build/host/zefko-devhost (or $ZEFKO_DEVHOST); the page comes from ui/dist.
import { type ChildProcess, spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { BridgeError } from "../src/shell/bridge";

const here = fileURLToPath(new URL(".", import.meta.url));
const DEFAULT_BINARY = resolve(here, "../../build/host/zefko-devhost");
const DEFAULT_ASSETS = resolve(here, "../dist");
const START_TIMEOUT_MS = 15_000;
const STOP_TIMEOUT_MS = 5_000;

export interface TestMonitor {
  name: string;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
  /** The part clear of a stand-in taskbar or panel; the whole monitor when left out. */
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
}

export interface TrayEntry {
  kind: "item" | "check" | "submenu" | "separator";
  id: string; // "" for separators
  label: string; // "" for separators
  checked: boolean;
  items: TrayEntry[]; // a submenu's entries; empty otherwise
}

export interface TestState {
  /** Physical pixels. */
  window: {
    x: number;
    y: number;
    width: number;
    height: number;
    scaleFactor: number;
    visible: boolean;
    focused: boolean;
    /** How often the page asked to start dragging the window. */
    dragging: number;
    /** The rounded shape last applied to the window, or null. */
    region: { right: number; bottom: number; ellipseWidth: number; ellipseHeight: number } | null;
  };
  tray: { menu: TrayEntry[] };
  autostart: boolean;
  communityOpened: number;
  dialogs: number;
  openDialogs: number;
}

export type TrayAction =
  { action: "left-click" | "double-click" | "right-click" } | { action: "menu"; id: string };

export interface Devhost {
  /** http://127.0.0.1:PORT */
  origin: string;
  token: string;
  /** The page's address: `${origin}/?token=${token}`. */
  url: string;
  /** vornel.db and theme.txt live here. */
  configDir: string;
  /** The autostart entry lives below it. */
  xdgConfigHome: string;
  /** Rejects with a BridgeError (message = the host's, .code) when the host refuses or fails. */
  bridge<T>(op: string, args?: Record<string, unknown>): Promise<T>;
  state(): Promise<TestState>;
  tray(action: TrayAction): Promise<void>;
  /** Primary first; set before the page opens, it is what placement sees. */
  setMonitors(monitors: TestMonitor[]): Promise<void>;
  /** A move or resize by the user, physical pixels; fires window-moved / window-resized. */
  moveWindow(change: { x?: number; y?: number; width?: number; height?: number }): Promise<void>;
  /** The answer of the next save dialog (one dialog only; later ones are cancelled). */
  nextDialog(path: string | null): Promise<void>;
  /** The answer of the next open dialog (one dialog only; later ones are cancelled). */
  nextOpenDialog(path: string | null): Promise<void>;
  secondInstance(): Promise<void>;
  /** A later launch handing over an action (`zefko --add …`), as its message; the answer
   * (with `value` when the action has one to give: a sync's counts). */
  hostAction(message: Record<string, unknown>): Promise<HostAnswer>;
  /** The next `count` sql.execute calls fail as a disk refusing writes would; reads go on. */
  failSqlWrites(count: number): Promise<void>;
  /** Waits until the devhost ends by itself (the tray's exit item); its exit code, or null
   * when a signal ended it. */
  exited(): Promise<number | null>;
  /** Kills the devhost and removes the temporary folders it made. */
  stop(): Promise<void>;
}

export interface HostAnswer {
  ok: boolean;
  message?: string;
  value?: unknown;
}

export interface DevhostOptions {
  /** Use this configuration folder (kept afterwards) instead of a fresh one. */
  configDir?: string;
  /** A built page folder instead of ui/dist. */
  assets?: string;
  env?: Record<string, string>;
}

// Every devhost still running, with the temporary folders it was given: killed and removed when
// the test process ends, also when the runner ends it with a signal (Vitest stops its workers
// with SIGTERM, which skips "exit" handlers). Kept on the process, not the module: a runner that
// re-evaluates this module per test file must not stack up listeners.
const RUNNING = Symbol.for("zefko.devhost.running");
type Running = Map<ChildProcess, string[]>;
const processState = globalThis as { [RUNNING]?: Running };
if (!processState[RUNNING]) processState[RUNNING] = watchProcessEnd(new Map());
const running: Running = processState[RUNNING];

function watchProcessEnd(children: Running): Running {
  const cleanUp = () => {
    for (const [child, folders] of children) {
      child.kill("SIGKILL");
      for (const folder of folders) rmSync(folder, { recursive: true, force: true });
    }
    children.clear();
  };
  process.once("exit", cleanUp);
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"] as const) {
    process.once(signal, () => {
      cleanUp();
      // Our listener is gone now: the signal does what it would have done without us.
      process.kill(process.pid, signal);
    });
  }
  return children;
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => child.once("exit", () => done()));
}

async function readAddress(child: ChildProcess, stderr: () => string): Promise<string> {
  const stdout = child.stdout;
  if (!stdout) throw new Error("zefko-devhost: no standard output");
  const lines = createInterface({ input: stdout });
  try {
    return await new Promise<string>((done, fail) => {
      const timer = setTimeout(
        () => fail(new Error(`zefko-devhost did not start within ${START_TIMEOUT_MS} ms: ${stderr()}`)),
        START_TIMEOUT_MS,
      );
      lines.once("line", (line) => {
        clearTimeout(timer);
        done(line.trim());
      });
      child.once("error", (error) => {
        clearTimeout(timer);
        fail(new Error(`zefko-devhost could not be started: ${error.message}`));
      });
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        fail(new Error(`zefko-devhost ended before it served (${signal ?? code}): ${stderr()}`));
      });
    });
  } finally {
    lines.close();
  }
}

export async function startDevhost(opts: DevhostOptions = {}): Promise<Devhost> {
  const binary = process.env.ZEFKO_DEVHOST ?? DEFAULT_BINARY;
  const madeFolders: string[] = [];
  const configDir = opts.configDir ?? (await mkdtemp(join(tmpdir(), "zefko-config-")));
  if (!opts.configDir) madeFolders.push(configDir);
  const xdgConfigHome = await mkdtemp(join(tmpdir(), "zefko-xdg-"));
  madeFolders.push(xdgConfigHome);
  const removeFolders = () => Promise.all(madeFolders.map((f) => rm(f, { recursive: true, force: true })));

  const child = spawn(
    binary,
    ["--port", "0", "--test-controls", "--assets", opts.assets ?? DEFAULT_ASSETS, "--config-dir", configDir],
    {
      env: { ...process.env, XDG_CONFIG_HOME: xdgConfigHome, ...opts.env },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  running.set(child, madeFolders);
  let stderr = "";
  child.stderr?.setEncoding("utf8");
  child.stderr?.on("data", (chunk: string) => {
    stderr += chunk;
  });

  let url: string;
  try {
    url = await readAddress(child, () => stderr.trim());
  } catch (error) {
    child.kill("SIGKILL");
    await exited(child);
    await removeFolders();
    running.delete(child);
    throw error;
  }
  // Keep reading: a full pipe would block the devhost's writes.
  child.stdout?.resume();
  const parsed = new URL(url);
  const origin = parsed.origin;
  const token = parsed.searchParams.get("token") ?? "";

  async function request<T>(method: "GET" | "POST", path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${origin}${path}`, {
      method,
      headers: { "Content-Type": "application/json", "X-Zefko-Token": token },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`devhost ${method} ${path}: ${res.status} ${text}`);
    return JSON.parse(text) as T;
  }

  let stopped: Promise<void> | undefined;
  return {
    origin,
    token,
    url,
    configDir,
    xdgConfigHome,
    async bridge<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
      const res = await fetch(`${origin}/bridge`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zefko-Token": token },
        body: JSON.stringify({ op, args }),
      });
      const text = await res.text();
      let answer: { ok: true; value: T } | { ok: false; error: { code: string; message: string } };
      try {
        answer = JSON.parse(text);
      } catch {
        throw new Error(`devhost bridge ${op}: unreadable answer (${res.status}): ${text}`);
      }
      if (!answer.ok) throw new BridgeError(answer.error);
      return answer.value;
    },
    state: () => request<TestState>("GET", "/test/state"),
    async tray(action) {
      await request("POST", "/test/tray", action);
    },
    async setMonitors(monitors) {
      await request("POST", "/test/monitors", monitors);
    },
    async moveWindow(change) {
      await request("POST", "/test/window", change);
    },
    async nextDialog(path) {
      await request("POST", "/test/dialog", { next: path });
    },
    async nextOpenDialog(path) {
      await request("POST", "/test/open-dialog", { next: path });
    },
    async secondInstance() {
      await request("POST", "/test/second-instance", {});
    },
    hostAction: (message) => request<HostAnswer>("POST", "/test/host-action", { message }),
    async failSqlWrites(count) {
      await request("POST", "/test/sql-failures", { count });
    },
    async exited() {
      await exited(child);
      return child.exitCode;
    },
    stop() {
      stopped ??= (async () => {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill("SIGTERM");
          const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
          await exited(child);
          clearTimeout(timer);
        }
        await removeFolders();
        running.delete(child);
      })();
      return stopped;
    },
  };
}
