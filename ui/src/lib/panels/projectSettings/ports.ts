// What the project settings dialog shows of other modules: the sections they fill, the home page's
// status icon and dialog and its size and date texts, and the current user's role in a cloud
// project. Each is absent until the composition root plugs it in, as the panels' `projectSettings`
// (`setPanelPorts`).
import type { LazyLoader } from '../../shell/lazySlots';
import { getStoredUserName } from '../../state/tokenVault';

export interface ProjectSettingsPorts {
	/** "Cachets": the rates of the fee statement (mounted with `{ projectId }`). */
	billingSection: LazyLoader | null;
	/** "Collaboration": the owner's sharing of a cloud project (mounted with `{ projectId }`). */
	collaborationSection: LazyLoader | null;
	/** "Membres": the members of a cloud project, for the others (mounted with `{ projectId }`). */
	membersSection: LazyLoader | null;
	/** Whether the current user owns the cloud project; null when the role is not known. */
	isProjectOwner(projectId: string): boolean | null;
	/** "Vignette": the project thumbnail section (no properties). */
	thumbnailSection: LazyLoader | null;
	/** A production status's icon (`{ key, color }`). */
	statusIcon: LazyLoader | null;
	/** The production statuses' dialog (`open` bindable, `raised`). */
	statusManagerDialog: LazyLoader | null;
	/** A file size as the project's properties write it ("2.0 Ko"). */
	fileSize(bytes: number): string;
	/** A date as the project's properties write it; "-" when unknown. */
	date(d: Date | null): string;
	/** The user name remembered at sign-in, or null. */
	storedUserName(): Promise<string | null>;
}

function defaults(): ProjectSettingsPorts {
	return {
		billingSection: null,
		collaborationSection: null,
		membersSection: null,
		thumbnailSection: null,
		statusIcon: null,
		statusManagerDialog: null,
		fileSize: () => '-',
		date: () => '-',
		isProjectOwner: () => null,
		storedUserName: () => getStoredUserName().catch(() => null)
	};
}

export const projectSettingsPorts: ProjectSettingsPorts = defaults();

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		Object.assign(projectSettingsPorts, defaults());
	}
};
