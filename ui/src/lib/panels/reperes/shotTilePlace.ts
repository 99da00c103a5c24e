// The place in the "Plans" section where the shot detection action shows. Empty until the module
// that runs the detection fills it; the section then shows no tile at all.
import type { LazyLoader } from '../../shell/lazySlots';

let tile: LazyLoader | null = null;

export function registerShotDetectionTile(load: LazyLoader | null): void {
	tile = load;
}

export const shotDetectionTile = (): LazyLoader | null => tile;
