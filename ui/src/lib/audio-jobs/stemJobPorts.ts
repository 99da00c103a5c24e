// What the centre cut and the audio import ask of modules above them: saving the open project,
// the export state and the video relocation. The defaults answer "nothing to save" and "nothing
// running"; the editor's wiring plugs in the real services.

export interface StemJobPorts {
	/** Writes the open project to its file (silently; the working copy when it has none). */
	saveProject(): Promise<void>;
	/** A video export or a presentation-link publication runs. */
	exportBusy(): boolean;
	/** Lets the user point the project at its video on this computer. */
	locateVideo(): void;
}

function defaults(): StemJobPorts {
	return {
		saveProject: async () => {},
		exportBusy: () => false,
		locateVideo: () => {}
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
