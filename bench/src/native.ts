// Starting a native program under the X probe (bench/native/xprobe.c) and ending its whole tree.
import { type ChildProcess, spawn } from "node:child_process";
import { createWriteStream, mkdirSync, type WriteStream } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { alive, processTree } from "./procs";

export interface Program {
  /** WM_CLASS class and title of the main window. */
  windowClass: string;
  title: string;
  argv: string[];
}

/**
 * A point of the window (in its own pixels) whose colour changes xprobe reports from the map on:
 * in the planner, the top of the floating button (48 px, 14 px from the bottom-right corner,
 * above its icon), which only the first render draws; in the reference, its empty page.
 */
export const WATCHED_PIXEL = { x: 362, y: 664 };

/** Fresh or kept XDG folders of one launch: where the program keeps its configuration and caches. */
export interface Home {
  config: string;
  data: string;
  cache: string;
}

export function makeHome(root: string): Home {
  const home = { config: join(root, "config"), data: join(root, "data"), cache: join(root, "cache") };
  for (const dir of Object.values(home)) mkdirSync(dir, { recursive: true });
  return home;
}

// The inspector's port is free when the program is started, but the program binds it a little
// later; an ephemeral port (what the kernel hands out for outgoing connections, and for a bind to
// port 0) could be taken by any connection on the machine in between. Ports below that range are
// only taken by a server that asks for them.
const PORT_RANGE = { from: 20_000, to: 32_000 };

function bindable(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

/** A port on 127.0.0.1 that nothing listens on, outside the kernel's ephemeral range. */
export async function freePort(): Promise<number> {
  for (let attempt = 0; attempt < 100; attempt++) {
    const port = PORT_RANGE.from + Math.floor(Math.random() * (PORT_RANGE.to - PORT_RANGE.from));
    if (await bindable(port)) return port;
  }
  throw new Error("no free port for the inspector");
}

function wait(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

interface Waiter {
  prefix: string;
  resolve: (line: string) => void;
}

export class Probe {
  readonly pid: number;
  readonly execMs: number;
  readonly mappedMs: number;
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: Lines,
    facts: { pid: number; execMs: number; mappedMs: number },
    readonly inspectorPort: number,
  ) {
    this.pid = facts.pid;
    this.execMs = facts.execMs;
    this.mappedMs = facts.mappedMs;
  }

  /** Starts `program` with `home` as its XDG folders; resolves once its window is mapped. */
  static async launch(xprobe: string, program: Program, home: Home, log: WriteStream): Promise<Probe> {
    const inspectorPort = await freePort();
    const env = {
      ...process.env,
      XDG_CONFIG_HOME: home.config,
      XDG_DATA_HOME: home.data,
      XDG_CACHE_HOME: home.cache,
      // Both programs get it, so both carry its small cost.
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
      // The planner's host says when each step of its start ended (the reference ignores it).
      ZEFKO_STARTUP_MARKS: "1",
    };
    const { x, y } = WATCHED_PIXEL;
    const child = spawn(
      xprobe,
      [program.windowClass, program.title, String(x), String(y), "--", ...program.argv],
      {
        env,
        stdio: ["pipe", "pipe", "pipe"],
      },
    );
    child.stderr?.pipe(log, { end: false });
    const lines = new Lines(child);
    const pid = Number((await lines.next("pid", 10_000)).split(" ")[1]);
    try {
      const execMs = Number((await lines.next("exec", 10_000)).split(" ")[1]);
      const mappedMs = Number((await lines.next("mapped", 30_000)).split(" ")[1]);
      return new Probe(child, lines, { pid, execMs, mappedMs }, inspectorPort);
    } catch (error) {
      await endTree(pid);
      child.kill("SIGKILL");
      throw error;
    }
  }

  /** The next line of the program or the probe that starts with `prefix`. */
  next(prefix: string, timeoutMs: number): Promise<string> {
    return this.lines.next(prefix, timeoutMs);
  }

  /**
   * When the watched pixel last changed colour before now: the moment the window reached the look
   * it has settled in. Valid before the first command, which ends the watch.
   */
  settledOnScreen(): number | null {
    const changes = this.lines.take("pixel ");
    return changes.length > 0 ? Number(changes[changes.length - 1].split(" ")[1]) : null;
  }

  /** Every line with the prefix that has come so far and not been asked for. */
  takeLines(prefix: string): string[] {
    return this.lines.take(prefix);
  }

  /** Sends a probe command and returns its answer's words after the first. */
  async ask(command: string, timeoutMs = 30_000): Promise<string[]> {
    const word = command.split(" ")[0];
    const answer = this.lines.next(word, timeoutMs);
    this.child.stdin?.write(`${command}\n`);
    return (await answer).split(" ").slice(1);
  }

  async stop(): Promise<void> {
    await endTree(this.pid);
    this.child.stdin?.end();
    this.child.kill("SIGTERM");
  }
}

/** Ends a process and every descendant, however they react to SIGTERM. */
export async function endTree(root: number): Promise<void> {
  const tree = processTree(root);
  // The host first: a WebKit process killed under a live host would only be started again.
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 30 && tree.some(alive); i++) await wait(100);
  for (const pid of tree.filter(alive)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 30 && tree.some(alive); i++) await wait(100);
}

class Lines {
  private backlog: string[] = [];
  private waiters: Waiter[] = [];
  private ended = false;

  constructor(child: ChildProcess) {
    if (!child.stdout) throw new Error("xprobe: no standard output");
    const reader = createInterface({ input: child.stdout });
    reader.on("line", (line) => {
      const index = this.waiters.findIndex((w) => line.startsWith(w.prefix));
      if (index >= 0) this.waiters.splice(index, 1)[0].resolve(line);
      else this.backlog.push(line);
    });
    reader.on("close", () => {
      this.ended = true;
    });
  }

  /** Every line with the prefix that has come so far and not been asked for. */
  take(prefix: string): string[] {
    const taken = this.backlog.filter((line) => line.startsWith(prefix));
    this.backlog = this.backlog.filter((line) => !line.startsWith(prefix));
    return taken;
  }

  next(prefix: string, timeoutMs: number): Promise<string> {
    const index = this.backlog.findIndex((line) => line.startsWith(prefix));
    if (index >= 0) return Promise.resolve(this.backlog.splice(index, 1)[0]);
    return new Promise((resolve, reject) => {
      const waiter: Waiter = {
        prefix,
        resolve: (line) => {
          clearTimeout(timer);
          resolve(line);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(
          new Error(`no "${prefix}" within ${timeoutMs} ms${this.ended ? " (the probe has ended)" : ""}`),
        );
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }
}

export function openLog(path: string): WriteStream {
  return createWriteStream(path, { flags: "a" });
}
