// Plugs the client services into the project store's ports: the store reads its preference
// values from `appPreferences` and records its events through the analytics queue. The root
// layout calls this once per window at boot.
import { get } from 'svelte/store';
import { appPreferences, clampSignDuration } from './preferences';
import { recordEvent } from './analyticsSink';
import { setStorePorts } from './ports';

export function connectClientServicesToStore(): void {
	setStorePorts({
		preferences: {
			get: () => {
				const p = get(appPreferences);
				return {
					defaultVolume: p.defaultVolume,
					newProjectsBoldByDefault: p.newProjectsBoldByDefault,
					preRollSec: p.preRollSec,
					postRollSec: p.postRollSec,
					defaultSignDurationSec: clampSignDuration(p.defaultSignDurationSec),
					playbackSpeedPresets: [...p.playbackSpeedPresets]
				};
			}
		},
		analytics: { track: (name, props) => recordEvent(name, props) }
	});
}
