// The media an export reads, asked of the cloud media client through this port: for a cloud
// project whose original video is not on this computer it locates the original or downloads the
// online version (with its clean-up). Until that client plugs itself in, every project goes
// through as it is.
import type { ProjectDocument } from '../../document/types';

export interface PreparedExportSource {
	project: ProjectDocument;
	cleanup?: () => Promise<void>;
}

export interface ExportSourcePorts {
	prepare(
		project: ProjectDocument,
		o: { isCloudProject?: boolean; onError?: (message: string) => void; onOriginalPicked: (path: string) => void }
	): Promise<PreparedExportSource | null>;
}

const DEFAULTS: ExportSourcePorts = { prepare: async (project) => ({ project }) };

const exportSourcePorts: ExportSourcePorts = { ...DEFAULTS };
export function setExportSourcePorts(next: Partial<ExportSourcePorts>): void {
	Object.assign(exportSourcePorts, next);
}

/**
 * The project an export reads, with the clean-up of what was fetched for it; null when the user
 * gave up or the media cannot be had (`onError` says why).
 */
export function resolveExportSource(
	project: ProjectDocument,
	onOriginalPicked: (path: string) => void,
	o: { isCloudProject?: boolean; onError?: (message: string) => void } = {}
): Promise<PreparedExportSource | null> {
	return exportSourcePorts.prepare(project, { ...o, onOriginalPicked });
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** The members still at their default (none once the cloud client is plugged in). */
	unfilled(): string[] {
		return Object.keys(DEFAULTS).filter((k) => exportSourcePorts[k as keyof ExportSourcePorts] === DEFAULTS[k as keyof ExportSourcePorts]);
	},
	reset(): void {
		Object.assign(exportSourcePorts, DEFAULTS);
	}
};
