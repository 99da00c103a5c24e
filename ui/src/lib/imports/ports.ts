// What the importers ask of modules that are not part of them: whether an export or a
// publication runs (the export module fills it) and how many separated stems the open
// project's embedded source has (the separation module fills it). The defaults answer
// "nothing running" and "no stem".

export interface ExportStatePort {
	/** A video export or a publication is running. */
	running(): boolean;
}

export interface StemsPort {
	/** Separated stems of the project's embedded audio source (removed when its video is replaced). */
	separatedStemsCount(projectId: string): number;
}

export interface ImportPorts {
	exportState: ExportStatePort;
	stems: StemsPort;
}

function defaults(): ImportPorts {
	return {
		exportState: { running: () => false },
		stems: { separatedStemsCount: () => 0 }
	};
}

export const importPorts: ImportPorts = defaults();

/** Plugs in one or more services; unnamed ones keep what they had. */
export function setImportPorts(next: { [K in keyof ImportPorts]?: Partial<ImportPorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof ImportPorts>) Object.assign(importPorts[key], next[key]);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof ImportPorts>) importPorts[key] = d[key] as never;
	}
};
