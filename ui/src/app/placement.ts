// Keeping the window's place: restoring or docking it at start-up, and storing its geometry
// half a second after the user (or the system) stops moving or resizing it.
import { appWindow } from "../shell";
import { deleteSetting, getSetting, putSetting } from "../store";
import {
  dockHeight,
  dockPosition,
  firstStartHeight,
  geometryText,
  layoutVersion,
  logicalGeometry,
  overlapsAnyMonitor,
  parseStoredGeometry,
  type StoredGeometry,
  type WindowGeometry,
  windowWidth,
} from "../window";
import { action } from "./actions";
import { controller } from "./controller";

const GEOMETRY_KEY = "window_geom";
const VERSION_KEY = "window_layout_version";
const SAVE_DELAY_MS = 500;

async function loadWindowGeometry(): Promise<StoredGeometry | null> {
  return parseStoredGeometry(await getSetting(GEOMETRY_KEY));
}

async function saveWindowGeometry(geometry: WindowGeometry): Promise<void> {
  await putSetting(GEOMETRY_KEY, geometryText(geometry));
}

async function clearWindowGeometry(): Promise<void> {
  await deleteSetting(GEOMETRY_KEY);
}

/**
 * Near the top right of the primary monitor's work area (else the window's own monitor's),
 * 400 × 720 logical, or less tall where 720 would not fit.
 */
async function dockWindow(): Promise<void> {
  const monitor = (await appWindow.primaryMonitor()) ?? (await appWindow.currentMonitor());
  const height = monitor ? dockHeight(monitor) : firstStartHeight;
  await appWindow.setSize({ width: windowWidth, height }, "logical");
  if (!monitor) return;
  await appWindow.setPosition(dockPosition(monitor), "physical");
}

export async function placeWindow(): Promise<void> {
  if ((await getSetting(VERSION_KEY)) !== layoutVersion) {
    await clearWindowGeometry();
    await putSetting(VERSION_KEY, layoutVersion);
    await dockWindow();
    return;
  }
  const stored = await loadWindowGeometry();
  if (!stored) {
    await dockWindow();
    return;
  }
  const { x, y, height } = stored;
  if (x !== undefined && y !== undefined) {
    // A monitor unplugged since the last run would leave the window where nobody can see it
    // or reach it to drag it back; the list is empty only when the shell knows of no monitor.
    const monitors = await appWindow.availableMonitors();
    if (monitors.length > 0 && !overlapsAnyMonitor(x, y, height, monitors)) {
      await dockWindow();
      return;
    }
  }
  await appWindow.setSize({ width: windowWidth, height }, "logical");
  if (x !== undefined && y !== undefined) await appWindow.setPosition({ x, y }, "logical");
}

/** A failed save is logged and loses only this one; the stored geometry stays as it was. */
const saveGeometry = action("saveGeometry", async () => {
  const [position, size, scaleFactor] = await Promise.all([
    appWindow.outerPosition(),
    appWindow.outerSize(),
    appWindow.scaleFactor(),
  ]);
  await saveWindowGeometry(logicalGeometry(position, size, scaleFactor));
});

/** Trailing edge: a drag's many notices end in one save, half a second after the last. */
function scheduleGeometrySave(): void {
  if (controller.geometrySave !== undefined) clearTimeout(controller.geometrySave);
  controller.geometrySave = setTimeout(() => {
    controller.geometrySave = undefined;
    void saveGeometry();
  }, SAVE_DELAY_MS);
}

/**
 * Once placement is done. Notices of placement's own moves may still arrive afterwards; they
 * only save the placed geometry.
 */
export function watchWindowGeometry(): void {
  appWindow.onMoved(scheduleGeometrySave);
  appWindow.onResized(scheduleGeometrySave);
}
