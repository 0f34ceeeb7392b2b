// Starts the Windows zefko.exe under Wine beside the WebView2 stand-in, with the stand-in's relay
// listening, and shows its page in Debian's Chromium. Run inside scripts/wine-session (it sets
// WINEPREFIX and keeps one wine server for all), with ZEFKO_WINDOWS_BUILD naming the Windows
// build tree. One Chromium per test file; one program at a time (it is single-instance).
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { userInfo } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { sharedBrowser } from "../harness";
import { StandInRelay } from "./relay";

function required(name: string): string {
  const value = process.env[name];
  if (!value)
    throw new Error(`${name} is not set: run these tests through scripts/wine-session (ctest -L windows)`);
  return value;
}

export const WINDOWS_BUILD = resolve(required("ZEFKO_WINDOWS_BUILD"));
export const PREFIX = required("WINEPREFIX");
/** zefko.exe beside the stand-in's WebView2Loader.dll (host/tests/windows/CMakeLists.txt). */
export const PROGRAM = join(WINDOWS_BUILD, "fake-webview2-runtime", "zefko.exe");
/** %APPDATA%\com.vornel.desktop in the prefix, named here rather than asked of the program. */
export const CONFIG_DIR = join(
  PREFIX,
  "drive_c",
  "users",
  userInfo().username,
  "AppData",
  "Roaming",
  "com.vornel.desktop",
);
export const DATABASE = join(CONFIG_DIR, "vornel.db");

// The program's numbers the tests speak to it in.
export const WM_LBUTTONUP = 0x0202;
export const WM_RBUTTONDOWN = 0x0204;
export const HTBOTTOM = 15;
export const HTTOP = 12;

export interface WindowsPlanner {
  relay: StandInRelay;
  program: ChildProcess;
  /** The page shown now (a new one after a renderer crash). */
  page(): Page;
  /** Ends the program as a person does, with 退出 in the tray menu; kills it if that fails. */
  quit(): Promise<number | null>;
}

function exited(program: ChildProcess, ms: number): Promise<number | null | undefined> {
  if (program.exitCode !== null || program.signalCode !== null) return Promise.resolve(program.exitCode);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    program.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export async function startZefko(env: Record<string, string> = {}): Promise<WindowsPlanner> {
  if (!existsSync(PROGRAM)) throw new Error(`${PROGRAM} is missing: make windows builds it`);
  const { relay, port } = await StandInRelay.listen(await sharedBrowser());
  const program = spawn("wine", [PROGRAM], {
    env: { ...process.env, ...env, ZEFKO_WEBVIEW2_STAND_IN_RELAY: String(port) },
    // ZEFKO_WINE_OUTPUT=1 shows what Wine and the program print (with WINEDEBUG channels on).
    stdio: process.env.ZEFKO_WINE_OUTPUT === "1" ? "inherit" : "ignore",
  });
  const planner: WindowsPlanner = {
    relay,
    program,
    page: () => {
      if (!relay.page) throw new Error("zefko.exe showed no page");
      return relay.page;
    },
    async quit() {
      let code: number | null | undefined;
      try {
        await relay.probe("tray", { mouse: WM_RBUTTONDOWN });
        // The program may end before the stand-in inside it answers.
        void relay.probe("menu", { path: ["退出"], thread: false }).catch(() => {});
        code = await exited(program, 15_000);
      } finally {
        if (code === undefined) program.kill("SIGKILL");
        await exited(program, 5_000);
        await relay.close();
      }
      return code ?? null;
    },
  };
  try {
    const started = await Promise.race([
      relay.firstPage,
      exited(program, 60_000).then((code) => {
        throw new Error(
          `zefko.exe showed no page (${code === undefined ? "still running" : `exit code ${code}`})`,
        );
      }),
    ]);
    // Started: the planner rendered, or the start-up failure replaced it.
    await started.waitForSelector("#app > *, .fatal", { state: "attached", timeout: 30_000 });
    return planner;
  } catch (error) {
    program.kill("SIGKILL");
    await exited(program, 5_000);
    await relay.close();
    throw error;
  }
}

/** Rows of the program's vornel.db, read with Debian's sqlite3 while the program runs. */
export function selectRows<T>(query: string): T[] {
  // The program may be writing: wait for its lock as SQLite's busy timeout does.
  const out = execFileSync("sqlite3", ["-json", "-readonly", "-cmd", ".timeout 5000", DATABASE, query], {
    encoding: "utf8",
  });
  return out.trim() ? (JSON.parse(out) as T[]) : [];
}

/** Sets a value in the prefix's registry for the programs started after it. */
export function setRegistry(key: string, name: string, value: number | null): void {
  const args =
    value === null
      ? ["reg", "delete", key, "/v", name, "/f"]
      : ["reg", "add", key, "/v", name, "/t", "REG_DWORD", "/d", String(value), "/f"];
  try {
    execFileSync("wine", args, { stdio: "ignore" });
  } catch (error) {
    if (value !== null) throw error; // deleting what is not there is fine
  }
}
