// What the audio jobs ask of modules above them: saving the open project (the editor), the video
// relocation and the replace dialog (the editor and the importers), the cloud voice waveform (the
// cloud projects client). The defaults answer "nothing to save" and do nothing; the app's wiring
// plugs in the real services. The export state sits below and is read as it is; tests replace it here.
import { isExportBusy } from '../export/job/background';
import type { ProjectDocument } from '../document/types';

export interface AudioJobPorts {
	/** Writes the open project to its file (silently; the working copy when it has none). */
	saveProject(): Promise<void>;
	/** A video export or a presentation-link publication runs. */
	exportBusy(): boolean;
	/** The centre cut's and the audio import's "Localiser…": the user points this computer's copy of the video. */
	locateVideo(): void;
	/** The separation's "Localiser…": the editor's dialog that replaces the project's video. */
	replaceVideo(): void;
	/** Refreshes a cloud project's voice waveform after new stems. */
	ensureCloudVoiceWaveform(project: ProjectDocument, options: { force?: boolean }): void;
}

function defaults(): AudioJobPorts {
	return {
		saveProject: async () => {},
		exportBusy: isExportBusy,
		locateVideo: () => {},
		replaceVideo: () => {},
		ensureCloudVoiceWaveform: () => {}
	};
}

export const audioJobPorts: AudioJobPorts = defaults();

export function setAudioJobPorts(next: Partial<AudioJobPorts>): void {
	Object.assign(audioJobPorts, next);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		Object.assign(audioJobPorts, defaults());
	}
};
