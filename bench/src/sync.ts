// Sync against Debian's Radicale on 127.0.0.1: the first sync of a 1,000-task plan into a new
// calendar, then the sync of one renamed task. The engine runs in the devhost's page in
// Chromium, over the host's transport; the password sits in gnome-keyring on a private bus.
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { startRadicale, startSecretService } from "../../ui/e2e/syncServers";
import { DATABASE_FILE } from "../../ui/src/store";
import { startDevhost } from "../../ui/tests/devhost";
import type { SyncFigure } from "../page/inpage";
import { launchChromium, PlannerPage } from "./chromium";
import { paths, raw, rows, say, work } from "./context";
import { figure } from "./stats";

const SECTION = "9. sync with Radicale (127.0.0.1)";
const SIZE = 1000;
// A first sync is a thousand writes to the server, each of which Radicale stores on disk before
// it answers: one run by default keeps `make bench` short.
const SYNC_RUNS = Number(process.env.ZEFKO_BENCH_SYNC_RUNS ?? 1);

export async function measureSync(seeded: Map<number, string>): Promise<void> {
  const plan = seeded.get(SIZE);
  if (!plan) throw new Error(`no seeded ${SIZE}-task plan`);
  const secrets = await startSecretService();
  const server = await startRadicale();
  const browser: Browser = await launchChromium(paths.uiDir);
  const first: SyncFigure[] = [];
  const change: SyncFigure[] = [];
  try {
    for (let i = 0; i < SYNC_RUNS; i++) {
      // A fresh copy of the plan and a new calendar each run: every run is a first sync.
      const dir = join(work, `sync-${i}`);
      mkdirSync(dir, { recursive: true });
      copyFileSync(plan, join(dir, DATABASE_FILE));
      const host = await startDevhost({
        configDir: dir,
        assets: paths.uiDist,
        env: { DBUS_SESSION_BUS_ADDRESS: secrets.address },
      });
      try {
        const page = await PlannerPage.open(browser, host, paths.inpage);
        const calendar = await page.page.evaluate(
          ({ url, user, password }) => __zefkoBench.syncSetUp(url, user, password),
          { url: server.url, user: server.user, password: server.password },
        );
        say(`sync run ${i + 1}: first sync of ${SIZE} tasks`);
        const whole = await page.page.evaluate((c) => __zefkoBench.syncOnce(c), calendar);
        if (whole.sent < SIZE) throw new Error(`the first sync sent ${whole.sent} of ${SIZE} tasks`);
        first.push(whole);
        await page.page.evaluate((t) => __zefkoBench.renameOne(t), `renamed in run ${i}`);
        const one = await page.page.evaluate((c) => __zefkoBench.syncOnce(c), calendar);
        if (one.sent !== 1) throw new Error(`the sync of one change sent ${one.sent} objects`);
        change.push(one);
        await page.close();
      } finally {
        await host.stop();
      }
    }
  } finally {
    await browser.close();
    await server.stop();
    await secrets.stop();
  }
  raw.sync = { first, change };
  for (const [name, runs] of [
    [`first sync, ${SIZE} tasks to a new calendar`, first],
    ["sync of one renamed task", change],
  ] as const) {
    rows.push(
      { section: SECTION, name: `${name}: time`, unit: "ms", figure: figure(runs.map((r) => r.ms)) },
      {
        section: SECTION,
        name: `${name}: round trips`,
        unit: "requests",
        figure: figure(runs.map((r) => r.requests)),
        digits: 0,
      },
    );
  }
}
