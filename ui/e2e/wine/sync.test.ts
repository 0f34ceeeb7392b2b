// `zefko.com --sync` under Wine: the console companion hands over to the running zefko.exe with
// WM_COPYDATA and waits, its message loop running, for the answer zefko.exe sends back once its
// page has synced with Debian's Radicale on 127.0.0.1 (through WinHTTP, the password in Wine's
// Credential Manager) — the counts, or the panel's words for what went wrong.
import { execFile } from "node:child_process";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type CalDavServer, startRadicale } from "../syncServers";
import { CONFIG_DIR, PROGRAM, selectRows, startZefko, type WindowsPlanner } from "./program";

const COMPANION = join(dirname(PROGRAM), "zefko.com");

interface Launch {
  status: number;
  out: string;
  err: string;
}

/** `zefko.com ARGS` run to its end under Wine. */
function zefkoCom(...args: string[]): Promise<Launch> {
  return new Promise((done) => {
    execFile("wine", [COMPANION, ...args], { timeout: 120_000 }, (error, out, err) => {
      const status = error ? (typeof error.code === "number" ? error.code : -1) : 0;
      // The console's text mode ends lines with \r\n.
      done({ status, out: out.replaceAll("\r", ""), err: err.replaceAll("\r", "") });
    });
  });
}

describe("zefko.com --sync under Wine", () => {
  let radicale: CalDavServer;
  let zefko: WindowsPlanner | undefined;

  beforeAll(async () => {
    rmSync(CONFIG_DIR, { recursive: true, force: true });
    radicale = await startRadicale();
  });
  afterAll(async () => {
    await zefko?.quit();
    await radicale?.stop();
  });

  it("without a running zefko.exe says so and exits 1", async () => {
    expect(await zefkoCom("--sync")).toEqual({
      status: 1,
      out: "",
      err: "zefko: no running instance to sync\n",
    });
  });

  it("before sync is set up, hears so from the running page and exits 1", async () => {
    zefko = await startZefko();
    await zefko.page().waitForSelector('.tab[data-tab="today"]');
    expect(await zefkoCom("--sync")).toEqual({
      status: 1,
      out: "",
      err: "zefko: sync is not set up: turn it on in the window's menu under 同步…\n",
    });
  });

  it("once connected, prints what the sync brought and exits 0", async () => {
    const page = (zefko as WindowsPlanner).page();
    await page.click("[data-menu-btn]");
    await page.click('[data-menu-action="sync"]');
    await page.fill('[data-sync-form] input[name="server"]', radicale.url);
    await page.fill('[data-sync-form] input[name="user"]', radicale.user);
    await page.fill('[data-sync-form] input[name="password"]', radicale.password);
    await page.click('[data-sync="connect"]');
    await page.waitForSelector("[data-sync-calendar]", { state: "visible", timeout: 30_000 });
    await page.selectOption("[data-sync-calendar]", "__new__");
    await page.click('[data-sync="use"]');
    await expect
      .poll(() => page.$eval("[data-sync-state]", (e) => (e as HTMLElement).dataset.finished), {
        timeout: 30_000,
      })
      .toBe("1");
    expect(await page.textContent("[data-sync-error]")).toBe("");

    // A phone adds a to-do; only this sync can bring it (the next by itself is minutes away).
    const [calendar] = selectRows<{ value: string }>(
      "SELECT value FROM settings WHERE key = 'sync.calendar'",
    );
    const put = await fetch(new URL("phone-windows-1.ics", calendar?.value).href, {
      method: "PUT",
      headers: { Authorization: radicale.authorization, "Content-Type": "text/calendar; charset=utf-8" },
      body: [
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//test phone//EN",
        "BEGIN:VTODO",
        "UID:phone-windows-1",
        "DTSTAMP:20261214T080000Z",
        "SUMMARY:从手机加的",
        "DUE;VALUE=DATE:20261215",
        "END:VTODO",
        "END:VCALENDAR",
        "",
      ].join("\r\n"),
    });
    expect(put.status).toBe(201);
    expect(await zefkoCom("--sync")).toEqual({
      status: 0,
      out: "zefko: synced: 1 received, 0 sent, 0 conflicts\n",
      err: "",
    });
    // Done by the time it answered.
    expect(selectRows<{ title: string }>("SELECT title FROM tasks WHERE id = 'phone-windows-1'")).toEqual([
      { title: "从手机加的" },
    ]);
  });

  it("with the server away, prints the panel's words and exits 1", async () => {
    await radicale.pause();
    try {
      expect(await zefkoCom("--sync")).toEqual({
        status: 1,
        out: "",
        err: "zefko: 连不上服务器，稍后自动重试\n",
      });
    } finally {
      await radicale.start();
    }
    expect(await (zefko as WindowsPlanner).page().textContent("[data-sync-error]")).toBe(
      "连不上服务器，稍后自动重试",
    );
  });
});
