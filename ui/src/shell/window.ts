import { call, listen } from "./bridge";

type Unit = "logical" | "physical";

export interface Position {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Monitor {
  name: string;
  position: Position;
  size: Size;
  scaleFactor: number;
  /** The part clear of taskbars and panels, physical; hosts that do not say leave it out. */
  workArea?: { position: Position; size: Size };
}

/** The page's own window (the main window). Positions and sizes that come back are physical. */
export const appWindow = {
  hide: () => call<null>("window.hide"),
  show: () => call<null>("window.show"),
  startDragging: () => call<null>("window.startDragging"),
  setSize: (size: Size, unit: Unit) => call<null>("window.setSize", { ...size, unit }),
  setPosition: (position: Position, unit: Unit) => call<null>("window.setPosition", { ...position, unit }),
  outerPosition: () => call<Position>("window.outerPosition"),
  outerSize: () => call<Size>("window.outerSize"),
  scaleFactor: () => call<number>("window.scaleFactor"),
  isVisible: () => call<boolean>("window.isVisible"),
  currentMonitor: () => call<Monitor | null>("window.currentMonitor"),
  primaryMonitor: () => call<Monitor | null>("window.primaryMonitor"),
  availableMonitors: () => call<Monitor[]>("window.availableMonitors"),
  onMoved: (handler: (position: Position) => void) => listen<Position>("window-moved", handler),
  onResized: (handler: (size: Size) => void) => listen<Size>("window-resized", handler),
};
