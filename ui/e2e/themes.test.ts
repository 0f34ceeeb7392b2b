// The four palettes and the window's layout in Chromium against the devhost: computed colours per
// theme, the menus' own text, the sliding tabs, the long-title and scroll-room edge cases, the
// month cell that is both today and selected, and a screenshot of every tab in every theme
// (test-results/screenshots/, kept as build artefacts).
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Devhost } from "../tests/devhost";
import { openPlanner, type Planner } from "./harness";
import { dayKey, type SeedTask, seedTasks, storeSettings, TABS } from "./plan";

const SCREENSHOTS = fileURLToPath(new URL("../test-results/screenshots/", import.meta.url));

// A Wednesday: its week runs Apr 28 – May 4, and May's grid opens with Apr 28, 29 and 30.
const NOW = new Date(2025, 3, 30, 10, 0, 0);

const TODAY = dayKey(2025, 4, 30);

interface Palette {
  name: string;
  bg: string;
  accent: string;
  accentInk: string;
  accentSoft: string;
  completed: string;
  menuBg: string;
  menuFg: string;
  scheme: "dark" | "light";
  shadow: boolean;
}

const PALETTES: Palette[] = [
  {
    name: "DeepGray",
    bg: "#2e3150",
    accent: "#a098eb",
    accentInk: "#ffffff",
    accentSoft: "rgba(160, 152, 235, 0.22)",
    completed: "#5dcaa5",
    menuBg: "#252845",
    menuFg: "#ffffff",
    scheme: "dark",
    shadow: true,
  },
  {
    name: "FrostWhite",
    bg: "#f0f4fa",
    accent: "#378add",
    accentInk: "#ffffff",
    accentSoft: "rgba(55, 138, 221, 0.20)",
    completed: "#1d9e75",
    menuBg: "#ffffff",
    menuFg: "#0c121e",
    scheme: "light",
    shadow: false,
  },
  {
    name: "DarkGreen",
    bg: "#253040",
    accent: "#5dcaa5",
    accentInk: "#0b1a12",
    accentSoft: "rgba(93, 202, 165, 0.22)",
    completed: "#5dcaa5",
    menuBg: "#1e2838",
    menuFg: "#f4fbf7",
    scheme: "dark",
    shadow: true,
  },
  {
    name: "WarmSand",
    bg: "#423024",
    accent: "#f5a93a",
    accentInk: "#2b1f0d",
    accentSoft: "rgba(245, 169, 58, 0.22)",
    completed: "#f5a93a",
    menuBg: "#362619",
    menuFg: "#fff8ea",
    scheme: "dark",
    shadow: true,
  },
];

type Rgba = [number, number, number, number];

/** Parses "#rrggbb", "rgb(…)" and "rgba(…)" into channels; anything else fails the test. */
function rgba(colour: string): Rgba {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (hex) return [Number.parseInt(hex[1], 16), Number.parseInt(hex[2], 16), Number.parseInt(hex[3], 16), 1];
  const fn = /^rgba?\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\s*\)$/.exec(colour);
  if (!fn) throw new Error(`not a colour: ${JSON.stringify(colour)}`);
  return [Number(fn[1]), Number(fn[2]), Number(fn[3]), fn[4] === undefined ? 1 : Number(fn[4])];
}

/** Same colour, allowing the alpha rounding of 8-bit channels. */
function expectColour(actual: string, expected: string, what: string): void {
  const [a, e] = [rgba(actual), rgba(expected)];
  expect(a.slice(0, 3), `${what}: ${actual}`).toEqual(e.slice(0, 3));
  expect(Math.abs(a[3] - e[3]), `${what} alpha: ${actual}`).toBeLessThan(0.01);
}

async function seedPlan(host: Devhost, theme: string, tasks: SeedTask[]): Promise<void> {
  await seedTasks(host, tasks);
  await storeSettings(host, { theme });
}

// Days before today hold only completed tasks, so the start-up roll-over leaves them in place.
const PLAN: SeedTask[] = [
  { title: "晨跑 5 公里", date: TODAY, completed: true },
  { title: "整理发票和报销单据", date: TODAY },
  { title: "把上个季度所有客户的反馈意见逐条整理成一份完整的改进清单", date: TODAY, originalDate: TODAY - 3 },
  { title: "给妈妈打电话", date: TODAY, originalDate: TODAY - 1 },
  { title: "周会", date: dayKey(2025, 4, 28), completed: true },
  { title: "交季度报告", date: dayKey(2025, 5, 2) },
  { title: "买菜", date: dayKey(2025, 5, 3) },
  { title: "看牙医", date: dayKey(2025, 4, 8), completed: true },
  { title: "续签合同", date: dayKey(2025, 4, 15), completed: true },
  { title: "学吉他", date: null },
  { title: "整理旧照片", date: null },
];

/** Computed style values, read in the page; `pseudo` as for getComputedStyle. */
async function styleOf(page: Page, selector: string, props: string[], pseudo?: string) {
  return page.evaluate(
    ([sel, names, pseudoElt]) => {
      const el = document.querySelector(sel as string);
      if (!el) throw new Error(`no element ${sel}`);
      const style = getComputedStyle(el, (pseudoElt as string | undefined) ?? null);
      return Object.fromEntries((names as string[]).map((n) => [n, style.getPropertyValue(n)]));
    },
    [selector, props, pseudo] as const,
  );
}

/** Every colour that a palette decides for the components checked here. */
async function paletteColours(page: Page) {
  const app = await styleOf(page, "#app", ["background-color", "text-shadow"]);
  const fab = await styleOf(page, "#fab", ["background-color", "color"]);
  const fabIcon = await styleOf(page, "#fab svg path", ["fill"]);
  const circle = await styleOf(page, '[data-page="today"] .circle.done', [
    "background-color",
    "border-top-color",
  ]);
  const check = await styleOf(page, '[data-page="today"] .circle.done svg path', ["fill"]);
  const tab = await styleOf(page, ".tab.sel", ["color"]);
  const bar = await styleOf(page, ".tab-underline", ["background-color"], "::before");
  const menu = await styleOf(page, "[data-menu-main]", ["background-color", "color", "text-shadow"]);
  const submenuItem = await styleOf(page, "[data-menu-sub] .menu-label", ["text-shadow"]);
  const scheme = await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
  const dots = await page.$$eval("[data-menu-sub] .theme-dot", (els) =>
    els.map((el) => getComputedStyle(el).backgroundColor),
  );
  return { app, fab, fabIcon, circle, check, tab, bar, menu, submenuItem, scheme, dots };
}

function expectPalette(c: Awaited<ReturnType<typeof paletteColours>>, p: Palette): void {
  expectColour(c.app["background-color"], p.bg, "frame");
  expectColour(c.fab["background-color"], p.accent, "floating button");
  expectColour(c.fab.color, p.accentInk, "floating button ink");
  expectColour(c.fabIcon.fill, p.accentInk, "floating button icon");
  expectColour(c.circle["background-color"], p.completed, "completed circle");
  expectColour(c.circle["border-top-color"], p.completed, "completed ring");
  expectColour(c.check.fill, "#ffffff", "check in a completed circle");
  expectColour(c.tab.color, p.accent, "selected tab");
  expectColour(c.bar["background-color"], p.accent, "underline bar");
  expectColour(c.menu["background-color"], p.menuBg, "header menu");
  expectColour(c.menu.color, p.menuFg, "header menu text");
  expect(c.scheme).toBe(p.scheme);
  if (p.shadow) {
    expect(c.app["text-shadow"]).toMatch(/0px 1px 2px/);
    expectColour(c.app["text-shadow"].replace(/\s*0px 1px 2px\s*/, ""), "rgba(0, 0, 0, 0.35)", "text shadow");
  } else {
    expect(c.app["text-shadow"]).toBe("none");
  }
  expect(c.menu["text-shadow"]).toBe("none");
  expect(c.submenuItem["text-shadow"]).toBe("none");
  // The dots name the themes, so they keep their own colours under every palette.
  expect(c.dots).toHaveLength(4);
  for (const [i, dot] of ["#afa9ec", "#378add", "#5dcaa5", "#ef9f27"].entries()) {
    expectColour(c.dots[i], dot, `theme dot ${i + 1}`);
  }
}

/** Switches tabs by clicking and waits until the slide has ended. */
async function slideTo(page: Page, tab: string): Promise<void> {
  await page.click(`.tab[data-tab="${tab}"]`);
  await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
}

/** How a month-grid cell's inner box looks. */
async function monthCell(page: Page, key: number) {
  return page.evaluate((day) => {
    const cell = document.querySelector(`[data-month-day="${day}"]`) as Element;
    const inner = getComputedStyle(cell.querySelector(".cell-inner") as Element);
    return {
      classes: cell.className,
      color: inner.color,
      background: inner.backgroundColor,
      outline: `${inner.outlineStyle} ${inner.outlineWidth} ${inner.outlineOffset}`,
      outlineColor: inner.outlineColor,
    };
  }, key);
}

describe.each(PALETTES)("the $name theme", (palette) => {
  let planner: Planner;

  beforeAll(async () => {
    planner = await openPlanner({ now: NOW, seed: (host) => seedPlan(host, palette.name, PLAN) });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("colours the frame, the floating button, the circles, the tabs and the menus from its palette", async () => {
    expect(await planner.page.getAttribute("html", "data-theme")).toBe(palette.name);
    expectPalette(await paletteColours(planner.page), palette);
  });

  it("slides every tab into view with its underline, and leaves a screenshot of each", async () => {
    const { page } = planner;
    mkdirSync(SCREENSHOTS, { recursive: true });
    const tabBarTops: number[] = [];
    for (const tab of TABS) {
      if (tab !== "today") await slideTo(page, tab);
      tabBarTops.push(
        await page.evaluate(() => (document.querySelector(".tabs") as Element).getBoundingClientRect().top),
      );
      const geometry = await page.evaluate((name) => {
        const rect = (sel: string) => (document.querySelector(sel) as Element).getBoundingClientRect();
        const bar = document.querySelector(".tab-underline") as Element;
        const barBox = bar.getBoundingClientRect();
        const barWidth = Number.parseFloat(getComputedStyle(bar, "::before").width);
        return {
          page: rect(`[data-page="${name}"]`).left,
          viewport: rect(".content-viewport").left,
          tabCentre: (rect(`.tab[data-tab="${name}"]`).left + rect(`.tab[data-tab="${name}"]`).right) / 2,
          barCentre: (barBox.left + barBox.right) / 2,
          barWidth,
        };
      }, tab);
      expect(geometry.page, `${tab} page in view`).toBeCloseTo(geometry.viewport, 0);
      expect(geometry.barCentre, `${tab} underline under its tab`).toBeCloseTo(geometry.tabCentre, 0);
      expect(geometry.barWidth).toBe(32);
      await page.screenshot({ path: `${SCREENSHOTS}${palette.name}-${tab}.png` });
    }
    // The month's second title line holds digits only; the tab bar must not move for it.
    expect(new Set(tabBarTops).size, `tab bar tops ${tabBarTops}`).toBe(1);
  });
});

describe("layout and motion", () => {
  let planner: Planner;
  const longTitle = "把上个季度所有客户的反馈意见逐条整理成一份完整的改进清单并发给团队";
  const many: SeedTask[] = Array.from({ length: 24 }, (_, i) => ({ title: `任务 ${i + 1}`, date: TODAY }));

  beforeAll(async () => {
    planner = await openPlanner({
      now: NOW,
      seed: (host) =>
        seedPlan(host, "DeepGray", [
          { title: longTitle, date: TODAY, originalDate: TODAY - 12 },
          { title: "已经做完", date: TODAY, completed: true },
          ...many,
          { title: "最后一项", date: TODAY },
        ]),
    });
  });
  afterAll(async () => {
    await planner?.close();
  });

  it("builds the page from one style sheet without media queries, keyframes or web fonts", async () => {
    const sheets = await planner.page.evaluate(() =>
      [...document.styleSheets].map((sheet) => ({
        rules: sheet.cssRules.length,
        kinds: [...sheet.cssRules].map((r) => r.constructor.name).filter((k) => k !== "CSSStyleRule"),
      })),
    );
    expect(sheets).toHaveLength(1);
    expect(sheets[0].rules).toBeGreaterThan(50);
    expect(sheets[0].kinds).toEqual([]);
  });

  it("ends a long title in an ellipsis on one line and keeps the carry-over tag whole at the right", async () => {
    const row = await planner.page.evaluate(() => {
      const el = document.querySelector('[data-page="today"] .task-row') as HTMLElement;
      const title = el.querySelector(".title") as HTMLElement;
      const tag = el.querySelector(".carryover-tag") as HTMLElement;
      const style = getComputedStyle(title);
      const r = el.getBoundingClientRect();
      const t = tag.getBoundingClientRect();
      return {
        clipped: title.scrollWidth > title.clientWidth,
        ellipsis: style.textOverflow,
        titleHeight: title.getBoundingClientRect().height,
        twoLines: Number.parseFloat(style.fontSize) * 2,
        tag: tag.textContent,
        tagWhole: tag.scrollWidth <= tag.clientWidth && t.height < 20,
        tagGapToRowEnd: r.right - t.right,
      };
    });
    expect(row.clipped).toBe(true);
    expect(row.ellipsis).toBe("ellipsis");
    expect(row.titleHeight).toBeLessThan(row.twoLines);
    expect(row.tag).toBe("12天前");
    expect(row.tagWhole).toBe(true);
    // 12 px row padding plus the tag's 4 px right margin.
    expect(row.tagGapToRowEnd).toBeCloseTo(16, 0);
  });

  it("lets the last row scroll clear of the floating button", async () => {
    const { page } = planner;
    const gap = await page.evaluate(() => {
      const section = document.querySelector('[data-page="today"]') as HTMLElement;
      section.scrollTop = section.scrollHeight;
      const rows = section.querySelectorAll(".task-row");
      const last = rows[rows.length - 1] as HTMLElement;
      const fab = (document.getElementById("fab") as HTMLElement).getBoundingClientRect();
      return {
        scrolled: section.scrollTop > 0,
        title: last.textContent,
        clearance: fab.top - last.getBoundingClientRect().bottom,
      };
    });
    expect(gap.scrolled).toBe(true);
    expect(gap.title).toBe("最后一项");
    expect(gap.clearance).toBeGreaterThanOrEqual(0);
  });

  it("lets presses on the titles through to the title row but not those on its buttons", async () => {
    const hits = await planner.page.evaluate(() => {
      const centre = (sel: string) => {
        const r = (document.querySelector(sel) as Element).getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2) as Element;
        return hit.closest("button, header")?.className;
      };
      return {
        title: centre(".t1"),
        subtitle: centre(".t2"),
        menu: centre(".menu-btn"),
        hide: centre(".hide-btn"),
      };
    });
    expect(hits).toEqual({ title: "title-row", subtitle: "title-row", menu: "menu-btn", hide: "hide-btn" });
  });

  it("slides the pager and the underline and fades the tab colours on a tab switch", async () => {
    const { page } = planner;
    // Recorded as each transition starts: a short one may be over before the click returns.
    await page.evaluate(() => {
      const runs: string[] = [];
      (window as unknown as { transitionRuns: string[] }).transitionRuns = runs;
      document.addEventListener("transitionrun", (event) => {
        const target = event.target as HTMLElement;
        const style = getComputedStyle(target);
        const index = style.transitionProperty.split(", ").indexOf(event.propertyName);
        const pick = (list: string) => list.split(/,(?![^(]*\))\s*/)[index] ?? "";
        const ms = Math.round(Number.parseFloat(pick(style.transitionDuration)) * 1000);
        runs.push(`${target.className} ${event.propertyName} ${ms} ${pick(style.transitionTimingFunction)}`);
      });
    });
    await page.click('.tab[data-tab="week"]');
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    const running = await page.evaluate(
      () => (window as unknown as { transitionRuns: string[] }).transitionRuns,
    );
    expect(running.sort()).toEqual(
      [
        "pager transform 260 cubic-bezier(0.4, 0, 0.2, 1)",
        "tab color 180 ease",
        "tab sel color 180 ease",
        "tab-underline transform 260 cubic-bezier(0.4, 0, 0.2, 1)",
      ].sort(),
    );
    await slideTo(page, "today");
  });

  it("shows the today ring over the selected background, and today over sel over out in the month grid", async () => {
    const { page } = planner;
    await slideTo(page, "month");
    // Select Apr 28 (no tasks: a render only), then move to May, whose grid opens with Apr 28–30.
    await page.click(`[data-month-day="${dayKey(2025, 4, 28)}"]`);
    await page.click('[data-mdelta="1"]');
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2025年5月");
    const cells = [];
    for (const key of [dayKey(2025, 4, 28), dayKey(2025, 4, 29), dayKey(2025, 4, 30)]) {
      cells.push(await monthCell(page, key));
    }
    const deep = PALETTES[0];
    expect(cells.map((c) => c.classes)).toEqual(["cell out sel", "cell out", "cell out today"]);
    // sel over out: accent text on the soft background, no ring.
    expectColour(cells[0].color, deep.accent, "out+sel text");
    expectColour(cells[0].background, deep.accentSoft, "out+sel background");
    expect(cells[0].outline.startsWith("none")).toBe(true);
    // out alone: grey.
    expectColour(cells[1].color, "rgba(128, 128, 128, 0.4)", "out text");
    // today over out: accent text and the inner ring.
    expectColour(cells[2].color, deep.accent, "out+today text");
    expect(cells[2].outline).toBe("solid 2px -2px");
    expectColour(cells[2].outlineColor, deep.accent, "today ring");

    // Back on the current month, today is also the selected day: both background and ring show.
    await page.click(`[data-month-day="${TODAY}"]`);
    await expect.poll(() => page.textContent(".month-nav span")).toBe("2025年4月");
    const both = await monthCell(page, TODAY);
    expect(both.classes).toBe("cell sel today");
    expectColour(both.background, deep.accentSoft, "today+sel background");
    expect(both.outline).toBe("solid 2px -2px");
    expectColour(both.outlineColor, deep.accent, "today+sel ring");
    expectColour(both.color, deep.accent, "today+sel text");
    await slideTo(page, "today");
  });

  it("recolours everything when a theme is chosen in the header menu, fading the menu in and out", async () => {
    const { page } = planner;
    const main = "[data-menu-main]";
    expect(await styleOf(page, main, ["opacity", "pointer-events"])).toEqual({
      opacity: "0",
      "pointer-events": "none",
    });
    await page.click(".menu-btn");
    await expect.poll(async () => (await styleOf(page, main, ["opacity"])).opacity).toBe("1");
    // Opacity already reads "1" while the slide still has a sub-pixel step to go, so the resting place
    // is read once every transition has ended.
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    expect(await styleOf(page, main, ["opacity", "transform", "pointer-events"])).toEqual({
      opacity: "1",
      transform: "matrix(1, 0, 0, 1, 0, 0)",
      "pointer-events": "auto",
    });
    await page.click('[data-menu-action="theme-submenu"]');
    await expect.poll(async () => (await styleOf(page, "[data-menu-sub]", ["opacity"])).opacity).toBe("1");
    // As above: the submenu's slide may still have a sub-pixel step to go.
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    // Offsets inside the frame's 1 px border. The main menu grows past its minimum width when the
    // community line fits on one line, so the submenu may overlap it; it must then lie in front.
    const menus = await page.evaluate(() => {
      const frame = (document.getElementById("app") as Element).getBoundingClientRect();
      const m = (document.querySelector("[data-menu-main]") as Element).getBoundingClientRect();
      const s = (document.querySelector("[data-menu-sub]") as Element).getBoundingClientRect();
      const front = document.elementFromPoint(s.right - 4, s.top + s.height / 2);
      return {
        main: { top: m.top - frame.top - 1, right: frame.right - 1 - m.right, wide: m.width >= 224 },
        sub: { top: s.top - frame.top - 1, right: frame.right - 1 - s.right, wide: s.width >= 140 },
        subInFront: front?.closest("[data-menu-sub]") !== null,
      };
    });
    expect(menus).toEqual({
      main: { top: 46, right: 10, wide: true },
      sub: { top: 46, right: 240, wide: true },
      subInFront: true,
    });

    await page.click('[data-menu-action="set-theme"][data-theme="WarmSand"]');
    await expect.poll(() => page.getAttribute("html", "data-theme")).toBe("WarmSand");
    await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
    expect(await styleOf(page, main, ["opacity", "pointer-events"])).toEqual({
      opacity: "0",
      "pointer-events": "none",
    });
    expectPalette(await paletteColours(page), PALETTES[3]);
  });

  it("shows the neutral frame without palette colours when no theme or an unknown one is set", async () => {
    const { page } = planner;
    for (const value of [null, "Sepia", "deepgray"]) {
      const seen = await page.evaluate((v) => {
        const root = document.documentElement;
        if (v === null) root.removeAttribute("data-theme");
        else root.setAttribute("data-theme", v);
        const style = getComputedStyle(root);
        const app = getComputedStyle(document.getElementById("app") as Element);
        return {
          props: ["--bg", "--accent", "--on-bg", "--menu-bg"].map((p) => style.getPropertyValue(p)),
          background: app.backgroundColor,
        };
      }, value);
      expect(seen.props, String(value)).toEqual(["", "", "", ""]);
      const [r, g, b, a] = rgba(seen.background);
      expect(a, String(value)).toBe(1);
      expect(Math.max(r, g, b), `${value}: a dark frame, not white`).toBeLessThan(80);
    }
  });
});
