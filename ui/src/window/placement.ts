// The arithmetic of window placement, apart from the window and the settings store: the dock
// position, the logical geometry to store, reading a stored value, and whether a stored place
// can still be seen on the monitors that are attached now.
import type { Monitor, Position, Size } from "../shell";

/** The window's outer position and size in logical pixels, whole numbers. */
export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A stored geometry as it may be found: the height always, the rest only when stored as numbers. */
export type StoredGeometry = Partial<WindowGeometry> & { height: number };

export const windowWidth = 400;
export const firstStartHeight = 720;
/** The heights the window can take, logical pixels. */
const minWindowHeight = 420;
const maxWindowHeight = 1200;
const dockRightMargin = 16;
const dockTopMargin = 40;
export const layoutVersion = "4";

/** Nearest whole number, halves towards positive infinity (2.5 → 3, −2.5 → −2). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** Some shells report 0 for a monitor or window whose scale they do not know. */
function usableScale(scaleFactor: number): number {
  return scaleFactor || 1;
}

/**
 * The part of the monitor a docked window keeps to: its work area (clear of taskbars and panels,
 * at whichever edge), or the whole monitor when the host does not say.
 */
function dockArea(monitor: Monitor): { position: Position; size: Size } {
  return monitor.workArea ?? { position: monitor.position, size: monitor.size };
}

/** Where a docked window's outer top-left corner goes on this monitor, physical. */
export function dockPosition(monitor: Monitor): Position {
  const s = usableScale(monitor.scaleFactor);
  const area = dockArea(monitor);
  const w = roundHalfUp(windowWidth * s);
  const r = roundHalfUp(dockRightMargin * s);
  const t = roundHalfUp(dockTopMargin * s);
  return {
    x: area.position.x + area.size.width - w - r,
    y: area.position.y + t,
  };
}

/**
 * A docked window's height on this monitor, logical: the first-start height where it fits, else
 * as tall as the work area allows below the docked position (a small laptop screen at 150 %,
 * 1280 × 720 logical, would otherwise lose the window's bottom and its "+" button), never
 * below the window's minimum.
 */
export function dockHeight(monitor: Monitor): number {
  const s = usableScale(monitor.scaleFactor);
  const area = dockArea(monitor);
  const room = Math.floor((area.position.y + area.size.height - dockPosition(monitor).y) / s);
  return Math.max(minWindowHeight, Math.min(firstStartHeight, room));
}

/** The geometry to store for a window with these physical figures and scale factor. */
export function logicalGeometry(position: Position, size: Size, scaleFactor: number): WindowGeometry {
  const s = usableScale(scaleFactor);
  return {
    x: roundHalfUp(position.x / s),
    y: roundHalfUp(position.y / s),
    width: roundHalfUp(size.width / s),
    height: roundHalfUp(size.height / s),
  };
}

/** The JSON text stored under `window_geom`, members in the order x, y, width, height. */
export function geometryText(geometry: WindowGeometry): string {
  const { x, y, width, height } = geometry;
  return JSON.stringify({ x, y, width, height });
}

function isNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/**
 * A stored value, or null when there is nothing usable: missing, empty, not JSON, or JSON that
 * is not an object with a numeric height (a bare number, null, an array, …). A height the window
 * cannot take counts as none too: the window would refuse it, and the planner would not start.
 */
export function parseStoredGeometry(text: string | null | undefined): StoredGeometry | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (!isNumber(record.height)) return null;
  if (record.height < minWindowHeight || record.height > maxWindowHeight) return null;
  const stored: StoredGeometry = { height: record.height };
  if (isNumber(record.x)) stored.x = record.x;
  if (isNumber(record.y)) stored.y = record.y;
  if (isNumber(record.width)) stored.width = record.width;
  return stored;
}

/**
 * Whether a window of the restored size at (x, y), logical, overlaps at least one of these
 * monitors. Each monitor is taken to logical pixels with its own scale factor; a window that
 * only touches a monitor's edge does not count as on it.
 */
export function overlapsAnyMonitor(x: number, y: number, height: number, monitors: Monitor[]): boolean {
  return monitors.some((monitor) => {
    const s = usableScale(monitor.scaleFactor);
    const left = monitor.position.x / s;
    const top = monitor.position.y / s;
    const right = left + monitor.size.width / s;
    const bottom = top + monitor.size.height / s;
    return x < right && x + windowWidth > left && y < bottom && y + height > top;
  });
}
