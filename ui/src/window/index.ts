export type { StoredGeometry, WindowGeometry } from "./placement";
export {
  dockPosition,
  firstStartHeight,
  geometryText,
  layoutVersion,
  logicalGeometry,
  overlapsAnyMonitor,
  parseStoredGeometry,
  windowWidth,
} from "./placement";
