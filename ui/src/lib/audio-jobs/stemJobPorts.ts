// What the centre cut, the audio import and the transcription ask of modules above them: saving
// the open project, handing a new stem to the player, the export state, the video relocation and
// whether a separation runs. The defaults answer "nothing to save", "nothing running" and make a
// new stem the played sound; the editor's wiring plugs in the real services.
import { updateAudioMix } from '../state/settingsOps';

export interface StemJobPorts {
	/** Writes the open project to its file (silently; the working copy when it has none). */
	saveProject(): Promise<void>;
	/** Makes a ready stem heard in the player. */
	addStemToPlayer(stemId: string): Promise<void>;
	/** A video export or a presentation-link publication runs. */
	exportBusy(): boolean;
	/** Lets the user point the project at its video on this computer. */
	locateVideo(): void;
	/** A voice separation is being launched or runs. */
	separationRunning(): boolean;
	/** Opens the separation dialog, asked to offer a transcription once the voice is ready; null when there is none. */
	openSeparationForTranscription: (() => void) | null;
}

function defaults(): StemJobPorts {
	return {
		saveProject: async () => {},
		addStemToPlayer: async (stemId) => void updateAudioMix({ entries: [{ source: { kind: 'stem', stemId }, gain: 1 }] }),
		exportBusy: () => false,
		locateVideo: () => {},
		separationRunning: () => false,
		openSeparationForTranscription: null
	};
}

export const stemJobPorts: StemJobPorts = defaults();

export function setStemJobPorts(next: Partial<StemJobPorts>): void {
	Object.assign(stemJobPorts, next);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		Object.assign(stemJobPorts, defaults());
	}
};
