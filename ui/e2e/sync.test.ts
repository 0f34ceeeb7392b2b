// Sync end to end: two devhosts with their own configuration folders are two machines, each
// with the page in Chromium; Debian's Radicale and Xandikos are the servers; raw CalDAV requests
// play a phone. The servers and a Secret Service on a private bus are started once for the file.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { HostAnswer } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import { dayKey, exec, type StoredTask, seedTasks, selectRows, storedTasks } from "./plan";
import {
  type CalDavServer,
  freePort,
  type SecretService,
  startRadicale,
  startSecretService,
  startXandikos,
} from "./syncServers";

const DEC_14 = dayKey(2026, 12, 14);
const DEC_15 = dayKey(2026, 12, 15);
const DEC_20 = dayKey(2026, 12, 20);

let secrets: SecretService;
let savedBus: string | undefined;
const servers: CalDavServer[] = [];

beforeAll(async () => {
  secrets = await startSecretService();
  savedBus = process.env.DBUS_SESSION_BUS_ADDRESS;
  // The devhosts inherit it: their secret store is the private one.
  process.env.DBUS_SESSION_BUS_ADDRESS = secrets.address;
}, 60_000);

afterAll(async () => {
  for (const server of servers) await server.stop();
  if (savedBus === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
  else process.env.DBUS_SESSION_BUS_ADDRESS = savedBus;
  await secrets?.stop();
});

// ---- the panel ------------------------------------------------------------------------------

async function openPanel(p: Planner): Promise<void> {
  if (await p.page.$("[data-sync-panel]")) return;
  await p.page.click("[data-menu-btn]");
  await p.page.click('[data-menu-action="sync"]');
  await p.page.waitForSelector("[data-sync-panel]");
}

/** Fills the account in and presses 连接; the error shown, or "" once the calendars are listed. */
async function connect(p: Planner, server: CalDavServer, password = server.password): Promise<string> {
  await openPanel(p);
  await p.page.fill('[data-sync-form] input[name="server"]', server.url);
  await p.page.fill('[data-sync-form] input[name="user"]', server.user);
  await p.page.fill('[data-sync-form] input[name="password"]', password);
  await p.page.keyboard.press("Enter");
  await p.page.waitForFunction(
    () =>
      !document.querySelector<HTMLElement>("[data-sync-calendars]")?.hidden ||
      (document.querySelector("[data-sync-error]")?.textContent ?? "") !== "",
  );
  return (await p.page.textContent("[data-sync-error]")) ?? "";
}

/** Chooses a calendar by its name, or creates "Zefko"; waits for the first sync. */
async function useCalendar(p: Planner, name: string | "new"): Promise<void> {
  const before = await runs(p);
  if (name === "new") await p.page.selectOption("[data-sync-calendar]", "__new__");
  else await p.page.selectOption("[data-sync-calendar]", { label: name });
  await p.page.click('[data-sync="use"]');
  await waitForRun(p, before);
}

async function runs(p: Planner): Promise<{ started: number; finished: number }> {
  return p.page.$eval("[data-sync-state]", (e) => ({
    started: Number((e as HTMLElement).dataset.started ?? 0),
    finished: Number((e as HTMLElement).dataset.finished ?? 0),
  }));
}

async function waitForRun(p: Planner, before: { started: number; finished: number }): Promise<void> {
  try {
    await p.page.waitForFunction(
      (target) => {
        const e = document.querySelector<HTMLElement>("[data-sync-state]");
        return Number(e?.dataset.finished ?? 0) >= target;
      },
      before.started + 1,
      { timeout: 30_000 },
    );
  } catch (error) {
    const state = await p.page.$eval("[data-sync-state]", (e) => JSON.stringify((e as HTMLElement).dataset));
    throw new Error(
      `no sync ended after ${JSON.stringify(before)}: ${state}\n${p.consoleMessages.join("\n")}`,
      {
        cause: error,
      },
    );
  }
}

/** Presses 立即同步 and waits for a run that began after the press to end; the panel's error. */
async function syncNow(p: Planner): Promise<string> {
  await openPanel(p);
  const before = await runs(p);
  await p.page.click('[data-sync="now"]');
  await waitForRun(p, before);
  return (await p.page.textContent("[data-sync-error]")) ?? "";
}

// ---- reading both sides ---------------------------------------------------------------------

function titles(tasks: StoredTask[]): string[] {
  return tasks.map((t) => t.title).sort();
}

async function phone(
  server: CalDavServer,
  method: string,
  url: string,
  body?: string,
  headers: Record<string, string> = {},
) {
  const res = await fetch(url, {
    method,
    headers: { ...(server.authorization ? { Authorization: server.authorization } : {}), ...headers },
    body,
  });
  return { status: res.status, text: await res.text(), etag: res.headers.get("etag") };
}

async function calendarOf(p: Planner): Promise<string> {
  const rows = await selectRows<{ value: string }>(
    p.host,
    "SELECT value FROM settings WHERE key = 'sync.calendar'",
  );
  return rows[0]?.value ?? "";
}

/** The to-do objects in the calendar, as a phone lists them. */
async function serverObjects(server: CalDavServer, calendar: string): Promise<string[]> {
  const listing = await phone(
    server,
    "PROPFIND",
    calendar,
    '<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>',
    { Depth: "1", "Content-Type": "application/xml" },
  );
  const hrefs = [...listing.text.matchAll(/<(?:\w+:)?href>([^<]+\.ics)<\/(?:\w+:)?href>/g)].map(
    (m) => m[1] as string,
  );
  const out: string[] = [];
  for (const href of hrefs) out.push((await phone(server, "GET", new URL(href, calendar).href)).text);
  return out;
}

function filesBelow(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

// ---- the cases, against each server ---------------------------------------------------------

describe.each([
  ["Radicale", startRadicale],
  ["Xandikos", startXandikos],
] as const)("sync through %s", (_name, start) => {
  let server: CalDavServer;
  let a: Planner;
  let b: Planner;
  const ids: string[] = [];

  beforeAll(async () => {
    server = await start();
    servers.push(server);
    a = await openPlanner();
    b = await openPlanner();
  }, 60_000);

  afterAll(async () => {
    await a?.close();
    await b?.close();
  });

  it("connects both machines to one new to-do calendar named Zefko, a snapshot taken first", async () => {
    ids.push(...(await seedTasks(a.host, [{ title: "写周报", date: DEC_14 }])));
    expect(await connect(a, server)).toBe("");
    await useCalendar(a, "new");
    expect(await p_error(a)).toBe("");
    expect(readdirSync(join(a.host.configDir, "backups")).length).toBeGreaterThan(0);
    expect(await connect(b, server)).toBe("");
    await useCalendar(b, "Zefko");
    expect(titles(await storedTasks(b.host))).toEqual(["写周报"]);
    expect(await p_state(a)).toMatch(/^上次同步 \d\d:\d\d$/);
  });

  it("zefko --sync from a later launch answers once the sync is done, with its counts", async () => {
    const id = "a0000000-0000-4000-8000-00000000005c";
    await exec(
      a.host,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, 2, ?)",
      [id, "从命令行同步", DEC_15, Date.now(), DEC_15],
    );
    expect(await a.host.hostAction({ action: "sync" })).toEqual({
      ok: true,
      value: { received: 0, sent: 1, conflicts: 0 },
    });
    // Done by the time it answers: on the server, and the other machine's sync brings it.
    expect((await serverObjects(server, await calendarOf(a))).some((ics) => ics.includes(id))).toBe(true);
    expect(await b.host.hostAction({ action: "sync" })).toEqual({
      ok: true,
      value: { received: 1, sent: 0, conflicts: 0 },
    });
    expect((await storedTasks(b.host)).find((t) => t.id === id)).toMatchObject({ title: "从命令行同步" });
    await exec(a.host, "DELETE FROM tasks WHERE id = ?", [id]);
    expect(await a.host.hostAction({ action: "sync" })).toMatchObject({ ok: true, value: { sent: 1 } });
    expect(await b.host.hostAction({ action: "sync" })).toMatchObject({ ok: true, value: { received: 1 } });
  });

  it("zefko --sync with the server away answers with the panel's words, and the next one completes", async () => {
    await server.pause();
    try {
      const answer = await a.host.hostAction({ action: "sync" });
      expect(answer).toEqual({ ok: false, message: "连不上服务器，稍后自动重试" });
      expect(await syncErrorShown(a)).toBe(answer.message);
    } finally {
      await server.start();
    }
    expect(await a.host.hostAction({ action: "sync" })).toMatchObject({ ok: true });
    expect(await syncErrorShown(a)).toBe("");
  });

  it("an added, ticked, renamed, moved and deleted task travels between the machines", async () => {
    await exec(
      a.host,
      "INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, 1, ?)",
      ["a0000000-0000-4000-8000-000000000001", "买牛奶", DEC_14, Date.now(), DEC_14],
    );
    await syncNow(a);
    await syncNow(b);
    const added = (await storedTasks(b.host)).find((t) => t.id === "a0000000-0000-4000-8000-000000000001");
    expect(added).toMatchObject({ title: "买牛奶", date: DEC_14, completed: 0, originalDate: DEC_14 });

    await exec(b.host, "UPDATE tasks SET completed = 1 WHERE id = ?", [added?.id]);
    await syncNow(b);
    await syncNow(a);
    expect((await storedTasks(a.host)).find((t) => t.id === added?.id)?.completed).toBe(1);

    await exec(a.host, "UPDATE tasks SET title = '买豆浆', date = ?, originalDate = ? WHERE id = ?", [
      DEC_20,
      DEC_20,
      added?.id,
    ]);
    await syncNow(a);
    await syncNow(b);
    expect((await storedTasks(b.host)).find((t) => t.id === added?.id)).toMatchObject({
      title: "买豆浆",
      date: DEC_20,
      originalDate: DEC_20,
      completed: 1,
    });

    await exec(b.host, "DELETE FROM tasks WHERE id = ?", [added?.id]);
    await syncNow(b);
    await syncNow(a);
    expect((await storedTasks(a.host)).some((t) => t.id === added?.id)).toBe(false);
    expect(titles(await storedTasks(a.host))).toEqual(titles(await storedTasks(b.host)));
  });

  it("renamed differently on both while apart: both titles on both machines, nothing else doubled", async () => {
    const [id] = ids;
    await exec(a.host, "UPDATE tasks SET title = '写周报（A）' WHERE id = ?", [id]);
    await exec(b.host, "UPDATE tasks SET title = '写周报（B）' WHERE id = ?", [id]);
    await syncNow(a);
    await syncNow(b);
    await syncNow(a);
    // Whichever machine reached the server first (each also syncs by itself a moment after a
    // change) has its title on the task; the other's is a task of its own.
    const kept = (await storedTasks(a.host)).find((t) => t.id === id)?.title;
    expect(["写周报（A）", "写周报（B）"]).toContain(kept);
    for (const p of [a, b]) {
      expect(titles(await storedTasks(p.host))).toEqual(["写周报（A）", "写周报（B）"]);
      expect((await storedTasks(p.host)).find((t) => t.id === id)?.title).toBe(kept);
    }
    expect((await serverObjects(server, await calendarOf(a))).length).toBe(2);
  });

  it("deleted on one machine and renamed on the other: kept with the new title", async () => {
    const [id] = ids;
    await exec(a.host, "DELETE FROM tasks WHERE id = ?", [id]);
    await exec(b.host, "UPDATE tasks SET title = '写月报' WHERE id = ?", [id]);
    await syncNow(a);
    await syncNow(b);
    await syncNow(a);
    for (const p of [a, b]) {
      expect((await storedTasks(p.host)).find((t) => t.id === id)?.title).toBe("写月报");
    }
  });

  it("a to-do made on a phone keeps its description, priority and alarm when ticked here", async () => {
    const calendar = await calendarOf(a);
    const url = new URL("phone-todo-1.ics", calendar).href;
    const made = await phone(
      server,
      "PUT",
      url,
      [
        "BEGIN:VCALENDAR",
        "VERSION:2.0",
        "PRODID:-//test phone//EN",
        "BEGIN:VTODO",
        "UID:phone-todo-1",
        "DTSTAMP:20261214T080000Z",
        "SUMMARY:Call the bank",
        "DESCRIPTION:Ask about the new card",
        "PRIORITY:1",
        "DUE;VALUE=DATE:20261215",
        "BEGIN:VALARM",
        "ACTION:DISPLAY",
        "DESCRIPTION:Call the bank",
        "TRIGGER:-PT30M",
        "END:VALARM",
        "END:VTODO",
        "END:VCALENDAR",
        "",
      ].join("\r\n"),
      { "Content-Type": "text/calendar; charset=utf-8", "If-None-Match": "*" },
    );
    expect(made.status).toBe(201);
    await syncNow(a);
    const task = (await storedTasks(a.host)).find((t) => t.id === "phone-todo-1");
    expect(task).toMatchObject({ title: "Call the bank", date: DEC_15, completed: 0 });
    await exec(a.host, "UPDATE tasks SET completed = 1 WHERE id = 'phone-todo-1'");
    await syncNow(a);
    const stored = (await phone(server, "GET", url)).text.replace(/\r\n[ \t]/g, "");
    expect(stored).toContain("STATUS:COMPLETED");
    expect(stored).toContain("DESCRIPTION:Ask about the new card");
    expect(stored).toContain("PRIORITY:1");
    expect(stored).toContain("BEGIN:VALARM");
    expect(stored).toContain("TRIGGER:-PT30M");
  });

  it("a server stopped during a sync: the next one completes with no duplicates and no loss", async () => {
    await seedTasks(
      a.host,
      Array.from({ length: 60 }, (_, i) => ({ title: `批量 ${i + 1}`, date: DEC_15 })),
    );
    await openPanel(a);
    const before = await runs(a);
    await a.page.click('[data-sync="now"]');
    await new Promise((r) => setTimeout(r, 150));
    await server.pause();
    await waitForRun(a, before);
    await server.start();
    expect(await syncNow(a)).toBe("");
    await syncNow(b);
    const onA = titles(await storedTasks(a.host));
    const onB = titles(await storedTasks(b.host));
    expect(onB).toEqual(onA);
    expect(new Set(onA).size).toBe(onA.length);
    expect((await serverObjects(server, await calendarOf(a))).length).toBe(onA.length);
  });

  it.runIf(_name === "Radicale")("a wrong password says so and changes nothing here", async () => {
    const before = await storedTasks(b.host);
    expect(await connect(b, server, "not-the-password")).toBe("用户名或密码不对，同步已停止");
    expect(await storedTasks(b.host)).toEqual(before);
    // The host holds the wrong password now: a sync from a later launch hears the same.
    expect(await b.host.hostAction({ action: "sync" })).toEqual({
      ok: false,
      message: "用户名或密码不对，同步已停止",
    });
    // Put right again for what follows.
    expect(await connect(b, server)).toBe("");
    await useCalendar(b, "Zefko");
  });

  it("the password is in no file of either configuration folder, nor in the page's log", async () => {
    if (!server.password) return;
    for (const p of [a, b]) {
      for (const file of filesBelow(p.host.configDir)) {
        expect(readFileSync(file).includes(server.password), file).toBe(false);
      }
      expect(p.consoleMessages.join("\n")).not.toContain(server.password);
    }
  });
});

/** The failure the sync panel shows (opened for it). */
async function syncErrorShown(p: Planner): Promise<string> {
  await openPanel(p);
  return p_error(p);
}

async function p_error(p: Planner): Promise<string> {
  return (await p.page.textContent("[data-sync-error]")) ?? "";
}

async function p_state(p: Planner): Promise<string> {
  return (await p.page.textContent("[data-sync-state]")) ?? "";
}

// ---- a later launch without an account -----------------------------------------------------

describe("zefko --sync without an account", () => {
  it("says sync is not set up, also to a launch that asked before the page had loaded", async () => {
    let early: Promise<HostAnswer> | undefined;
    const p = await openPlanner({
      seed: async (host) => {
        early = host.hostAction({ action: "sync" });
        // Waiting before the page loads, so nobody listened when the host asked.
        await expect.poll(() => host.bridge("sync.requests")).toEqual([1]);
      },
    });
    try {
      const notSetUp = {
        ok: false,
        message: "sync is not set up: turn it on in the window's menu under 同步…",
      };
      expect(await early).toEqual(notSetUp);
      expect(await p.host.hostAction({ action: "sync" })).toEqual(notSetUp);
      expect(await p.host.bridge("sync.requests")).toEqual([]);
    } finally {
      await p.close();
    }
  });
});

// ---- the transport's refusals ---------------------------------------------------------------

describe("the host's transport", () => {
  let p: Planner;
  let redirector: Server;
  let port = 0;

  beforeAll(async () => {
    p = await openPlanner();
    // A server on this machine whose every answer redirects to another origin.
    const elsewhere = await freePort();
    redirector = createServer((_req, res) => {
      res.writeHead(302, { Location: `http://127.0.0.1:${elsewhere}/stolen` });
      res.end();
    });
    await new Promise<void>((done) => redirector.listen(0, "127.0.0.1", done));
    const address = redirector.address();
    port = typeof address === "object" && address ? address.port : 0;
  });

  afterAll(async () => {
    await p?.close();
    await new Promise((done) => redirector?.close(done));
  });

  async function refusal(op: string, args: Record<string, unknown>): Promise<string> {
    try {
      const answer = await p.host.bridge(op, args);
      return `answered ${JSON.stringify(answer)}`;
    } catch (error) {
      return (error as { code: string }).code;
    }
  }

  it("refuses another origin, a redirect out of it, plain http:// to another machine and a page's Authorization", async () => {
    const secret = "transport-pw-29xq";
    expect(
      await refusal("sync.account", { server: "http://192.0.2.10/dav/", user: "ana", password: secret }),
    ).toBe("forbidden");
    const account = await p.host.bridge<Record<string, unknown>>("sync.account", {
      server: `http://127.0.0.1:${port}/`,
      user: "ana",
      password: secret,
    });
    expect(JSON.stringify(account)).not.toContain(secret);
    expect(account).toMatchObject({ hasPassword: true, secretStore: true });
    expect(await refusal("http.request", { method: "GET", url: "http://127.0.0.1:1/" })).toBe("forbidden");
    expect(await refusal("http.request", { method: "GET", url: `http://127.0.0.1:${port}/` })).toBe(
      "forbidden",
    );
    expect(
      await refusal("http.request", {
        method: "GET",
        url: `http://127.0.0.1:${port}/`,
        headers: { Authorization: "Basic eDp5" },
      }),
    ).toBe("forbidden");
    for (const file of filesBelow(p.host.configDir)) {
      expect(readFileSync(file).includes(secret), file).toBe(false);
    }
    await p.host.bridge("sync.forget");
    expect(await refusal("http.request", { method: "GET", url: `http://127.0.0.1:${port}/` })).toBe(
      "no-account",
    );
  });
});
