// Base lane geometry of the band at scale 1 (the painters scale from these).
export const LANE_HEIGHT_BASE = 56;
export const DRAG_THRESHOLD_PX = 3;
export const SNAP_RADIUS_PX = 10;
export const MIN_SPAN_SEC = 0.05;
export const ORIGIN_SNAP_PX = 40;
