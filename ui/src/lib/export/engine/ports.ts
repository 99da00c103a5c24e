// What the export engine asks of other modules, with "not present" defaults; app/exportWiring.ts
// fills them.
import { get } from 'svelte/store';
import { globalExportSettings } from '../exportSettings';

export interface ExportEnginePorts {
	/** The export settings' last output folder, or null. */
	lastOutputFolder(): string | null;
	isCloudProject(projectId: string): boolean;
	/** Resolves once the document's fonts are loaded. */
	fontsReady(): Promise<unknown>;
}

function defaults(): ExportEnginePorts {
	return {
		lastOutputFolder: () => get(globalExportSettings).lastOutputFolder,
		isCloudProject: () => false,
		fontsReady: () => (typeof document !== 'undefined' && document.fonts ? document.fonts.ready : Promise.resolve())
	};
}

export const exportEnginePorts: ExportEnginePorts = defaults();

export function setExportEnginePorts(next: Partial<ExportEnginePorts>): void {
	Object.assign(exportEnginePorts, next);
}

/** Waits for the fonts, a failure ignored. */
export async function fontsSettled(): Promise<void> {
	try {
		await exportEnginePorts.fontsReady();
	} catch {
		// painted with the fallback fonts
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		Object.assign(exportEnginePorts, defaults());
	}
};
