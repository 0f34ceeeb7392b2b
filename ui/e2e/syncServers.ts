// The real parts sync is tested against, started by the test and stopped after it: Debian's
// Radicale (with a users file) and Xandikos (no login of its own) on 127.0.0.1 with temporary
// storage, and a Secret Service (Debian's gnome-keyring-daemon) on a private D-Bus session bus.
// Started by their /usr/bin programs: the python3 first on PATH may not be Debian's.
import { type ChildProcess, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const START_TIMEOUT_MS = 20_000;

const RUNNING = Symbol.for("zefko.syncServers.running");
const processState = globalThis as { [RUNNING]?: Set<ChildProcess> };
if (!processState[RUNNING]) {
  const children = new Set<ChildProcess>();
  processState[RUNNING] = children;
  process.once("exit", () => {
    for (const child of children) child.kill("SIGKILL");
  });
}
const running = processState[RUNNING] as Set<ChildProcess>;

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => done(typeof address === "object" && address ? address.port : 0));
    });
  });
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => child.once("exit", () => done()));
}

async function stopChild(child: ChildProcess): Promise<void> {
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await exited(child);
    clearTimeout(timer);
  }
  running.delete(child);
}

function launch(command: string, args: string[], env: Record<string, string> = {}): ChildProcess {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  running.add(child);
  child.stdout?.resume();
  child.stderr?.resume();
  return child;
}

async function waitUntil(what: string, ready: () => Promise<boolean>): Promise<void> {
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (await ready().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not start within ${START_TIMEOUT_MS} ms`);
}

export interface CalDavServer {
  name: string;
  /** http://127.0.0.1:PORT/ */
  url: string;
  user: string;
  password: string;
  /** The Authorization header a phone would send; empty without a login. */
  authorization: string;
  /** Stops the server; its storage stays for start(). */
  pause(): Promise<void>;
  /** Starts it again on the same port and storage. */
  start(): Promise<void>;
  stop(): Promise<void>;
}

async function server(
  name: string,
  user: string,
  password: string,
  command: (port: number, folder: string) => [string, string[]],
): Promise<CalDavServer> {
  const folder = mkdtempSync(join(tmpdir(), `zefko-${name}-`));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const authorization = user ? `Basic ${Buffer.from(`${user}:${password}`).toString("base64")}` : "";
  let child: ChildProcess | null = null;
  const start = async () => {
    const [program, args] = command(port, folder);
    child = launch(program, args);
    await waitUntil(name, async () => (await fetch(url, { method: "OPTIONS" })).status < 500);
  };
  const pause = async () => {
    if (child) await stopChild(child);
    child = null;
  };
  await start();
  return {
    name,
    url,
    user,
    password,
    authorization,
    pause,
    start,
    async stop() {
      await pause();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export function startRadicale(): Promise<CalDavServer> {
  return server("radicale", "ana", "radicale-pw-7f3k", (port, folder) => {
    writeFileSync(join(folder, "users"), "ana:radicale-pw-7f3k\n");
    writeFileSync(
      join(folder, "config"),
      [
        "[server]",
        `hosts = 127.0.0.1:${port}`,
        "[auth]",
        "type = htpasswd",
        `htpasswd_filename = ${join(folder, "users")}`,
        "htpasswd_encryption = plain",
        "[storage]",
        `filesystem_folder = ${join(folder, "collections")}`,
        "[rights]",
        "type = owner_only",
        "[web]",
        "type = none",
        "[logging]",
        "level = warning",
        "",
      ].join("\n"),
    );
    return ["/usr/bin/radicale", ["--config", join(folder, "config")]];
  });
}

export function startXandikos(): Promise<CalDavServer> {
  return server("xandikos", "", "", (port, folder) => [
    "/usr/bin/xandikos",
    ["--defaults", "-d", join(folder, "data"), "-l", "127.0.0.1", "-p", String(port)],
  ]);
}

export interface SecretService {
  /** DBUS_SESSION_BUS_ADDRESS of the private bus the service is on. */
  address: string;
  stop(): Promise<void>;
}

/** A private session bus with Debian's gnome-keyring-daemon on it, its login keyring unlocked. */
export async function startSecretService(): Promise<SecretService> {
  const home = mkdtempSync(join(tmpdir(), "zefko-keyring-"));
  const bus = launch("dbus-daemon", ["--session", "--nofork", "--print-address=1"]);
  const address = await new Promise<string>((done, fail) => {
    const lines = createInterface({ input: bus.stdout as NodeJS.ReadableStream });
    const timer = setTimeout(() => fail(new Error("dbus-daemon gave no address")), START_TIMEOUT_MS);
    lines.once("line", (line) => {
      clearTimeout(timer);
      done(line.trim());
    });
  });
  const env = {
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_RUNTIME_DIR: home,
  };
  const keyring = launch(
    "/usr/bin/gnome-keyring-daemon",
    ["--foreground", "--components=secrets", "--unlock"],
    env,
  );
  keyring.stdin?.end("keyring-unlock-pw");
  await waitUntil("gnome-keyring-daemon", async () => {
    const check = spawn(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { env: { ...process.env, ...env } },
    );
    let out = "";
    check.stdout?.on("data", (chunk) => {
      out += chunk;
    });
    await exited(check);
    return out.includes("boolean true");
  });
  return {
    address,
    async stop() {
      await stopChild(keyring);
      await stopChild(bus);
      rmSync(home, { recursive: true, force: true });
    },
  };
}
