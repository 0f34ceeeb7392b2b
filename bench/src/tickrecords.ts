// Splitting each engine's own record of a few ticks into the parts of each tick: WebKit's
// timeline records natively, Chromium's trace events in Chromium. Pure functions over what the
// engines sent, kept apart from the runs that record them.

export interface TimelineRecord {
  type: string;
  startTime: number;
  endTime?: number;
  data?: { type?: string; clip?: number[]; message?: string };
  children?: TimelineRecord[];
}

/** One recorded tick: milliseconds of each part, the painted area, and xprobe's figure. */
export interface NativeTickParts {
  probe: number;
  press: number;
  click: number;
  style: number;
  layout: number;
  paint: number;
  other: number;
  paintedPixels: number;
}

export function ms(record: TimelineRecord): number {
  return record.endTime === undefined ? 0 : (record.endTime - record.startTime) * 1000;
}

export function descendants(record: TimelineRecord, type: string): TimelineRecord[] {
  return (record.children ?? []).flatMap((child) => [
    ...(child.type === type ? [child] : []),
    ...descendants(child, type),
  ]);
}

function dispatches(record: TimelineRecord, event: string): boolean {
  return descendants(record, "EventDispatch").some((d) => d.data?.type === event);
}

/**
 * Splits the records into ticks. A tick's press is the frame that dispatched its pointerdown (a
 * page without a listener for it records none), its click the frame that dispatched the click,
 * and its frame every later record up to the first that painted.
 */
export function splitTicks(
  records: readonly TimelineRecord[],
  probeMs: readonly number[],
): NativeTickParts[] {
  const ticks: NativeTickParts[] = [];
  let i = 0;
  while (i < records.length && ticks.length < probeMs.length) {
    const from = i;
    while (i < records.length && !dispatches(records[i], "click")) i++;
    if (i >= records.length) break;
    const pressFrame = records
      .slice(from, i)
      .reverse()
      .find((r) => dispatches(r, "pointerdown"));
    const press = pressFrame ? ms(pressFrame) : 0;
    const click = ms(records[i]);
    const parts: NativeTickParts = {
      probe: probeMs[ticks.length],
      press,
      click,
      style: 0,
      layout: 0,
      paint: 0,
      other: 0,
      paintedPixels: 0,
    };
    let painted = false;
    for (i++; i < records.length; i++) {
      const frame = records[i];
      const sum = (type: string) => descendants(frame, type).reduce((total, r) => total + ms(r), 0);
      const style = sum("RecalculateStyles");
      const layout = sum("Layout");
      const paints = descendants(frame, "Paint");
      const paint = paints.reduce((total, r) => total + ms(r), 0);
      parts.style += style;
      parts.layout += layout;
      parts.paint += paint;
      parts.other += Math.max(0, ms(frame) - style - layout - paint);
      for (const p of paints) {
        const clip = p.data?.clip ?? [];
        if (clip.length === 8) parts.paintedPixels += (clip[4] - clip[0]) * (clip[5] - clip[1]);
      }
      if (paints.length > 0) {
        painted = true;
        break;
      }
    }
    i++;
    // A click whose painting frame the recording missed would pass for a cheap one.
    if (painted) ticks.push(parts);
  }
  return ticks;
}

export interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: { data?: { type?: string } };
}

// An event's own name decides its part; one that names none belongs to the part of the event
// around it. The first matching rule wins.
const CHROMIUM_PART_RULES: [string, RegExp][] = [
  ["bridge", /^ResourceFetcher::requestResource$/],
  ["markup", /^(ParseHTML|HTMLDocumentParser::)/],
  ["style", /^(UpdateLayoutTree|Document::(updateStyle|recalcStyle)|Blink\.Style\.)/],
  ["layout", /^(Layout|LocalFrameView::(layout|performLayout)|Blink\.Layout\.|InlineNode::)/],
  ["input", /^(HitTest|LayoutView::HitTest|EventHandler::|MouseEventManager::)/],
  [
    "paint",
    /^(PrePaint|Paint|Layerize|Commit|PaintArtifactCompositor::|Blink\.(PrePaint|Paint|CompositingInputs|CompositingCommit)\.|LocalFrameView::(Run|push)|IntersectionObserverController::|LayerTreeHost::|ProxyMain::BeginMainFrame::commit)/,
  ],
  ["script", /^(FunctionCall|EventDispatch|RunMicrotasks|V8\.|v8\.|AsyncTask Run|FireAnimationFrame)/],
];

export const CHROMIUM_PARTS = [
  "script",
  "bridge",
  "markup",
  "style",
  "layout",
  "input",
  "paint",
  "other",
] as const;
export type ChromiumPart = (typeof CHROMIUM_PARTS)[number];
export type ChromiumTickParts = Record<ChromiumPart, number> & { total: number };

function ruleFor(name: string): ChromiumPart | null {
  for (const [part, rule] of CHROMIUM_PART_RULES) if (rule.test(name)) return part as ChromiumPart;
  return null;
}

/**
 * Each click's main-thread time by part, from its dispatch to the task after the frame that
 * follows it (where the page's clock stops).
 */
export function splitTrace(events: readonly TraceEvent[]): ChromiumTickParts[] {
  const clicks = events.filter((e) => e.name === "EventDispatch" && e.args?.data?.type === "click");
  if (clicks.length === 0) return [];
  const { pid, tid } = clicks[0];
  const main = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === "X")
    .sort((a, b) => a.ts - b.ts || (b.dur ?? 0) - (a.dur ?? 0));
  return clicks.flatMap((click) => {
    const frame = main.find((e) => e.name === "ProxyMain::BeginMainFrame" && e.ts > click.ts);
    if (!frame) return [];
    const frameEnd = frame.ts + (frame.dur ?? 0);
    const after = main.find((e) => e.name === "RunTask" && e.ts >= frameEnd);
    const end = after ? after.ts + (after.dur ?? 0) : frameEnd;
    const parts: ChromiumTickParts = {
      total: (end - click.ts) / 1000,
      script: 0,
      bridge: 0,
      markup: 0,
      style: 0,
      layout: 0,
      input: 0,
      paint: 0,
      other: 0,
    };
    const open: { end: number; part: ChromiumPart; self: number }[] = [];
    const close = () => {
      const done = open.pop();
      if (done) parts[done.part] += done.self / 1000;
    };
    for (const e of main) {
      if (e.ts < click.ts || e.ts >= end) continue;
      while (open.length > 0 && open[open.length - 1].end <= e.ts) close();
      const parent = open[open.length - 1];
      const dur = e.dur ?? 0;
      if (parent) parent.self -= dur;
      open.push({ end: e.ts + dur, part: ruleFor(e.name) ?? parent?.part ?? "other", self: dur });
    }
    while (open.length > 0) close();
    return [parts];
  });
}
