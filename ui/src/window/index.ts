export type { StoredGeometry, WindowGeometry } from "./placement";
export {
  dockHeight,
  dockPosition,
  firstStartHeight,
  geometryText,
  layoutVersion,
  logicalGeometry,
  overlapsAnyMonitor,
  parseStoredGeometry,
  windowWidth,
} from "./placement";
