// The presentation link of an exported video, a feature of the collaboration client: whether it
// is offered, whether a publication runs, and its dialog. Until that client plugs itself in there
// is no link to publish.
import type { ProjectDocument } from '../../document/types';

export interface PresentationLinkPorts {
	/** The link can be published (a signed-in cloud client is present). */
	available(): boolean;
	/** A publication runs. */
	publishing(): boolean;
	/** Opens the publication dialog for one exported video. */
	open(project: ProjectDocument | null, filePath: string): void;
	/** Its dialog is open: the export overlays then leave the keyboard to it. */
	dialogOpen(): boolean;
}

const DEFAULTS: PresentationLinkPorts = { available: () => false, publishing: () => false, open: () => {}, dialogOpen: () => false };

export const presentationLink: PresentationLinkPorts = { ...DEFAULTS };
export function setPresentationLinkPorts(next: Partial<PresentationLinkPorts>): void {
	Object.assign(presentationLink, next);
}
/** Test-only hooks; shipped code never uses them. */
export const testing = {
	/** The members still at their default (none once the collaboration client is plugged in). */
	unfilled(): string[] {
		return Object.keys(DEFAULTS).filter((k) => presentationLink[k as keyof PresentationLinkPorts] === DEFAULTS[k as keyof PresentationLinkPorts]);
	},
	reset(): void {
		Object.assign(presentationLink, DEFAULTS);
	}
};
