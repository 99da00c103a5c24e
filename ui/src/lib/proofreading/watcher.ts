// Follows the open project: opens its cache and checks it in the background, closes them when it
// goes, and checks its grammar again whenever grammar becomes usable.
import type { ProofreadingClient } from './client';
import type { ProofreadProject } from './types';

export class ProjectCorrectionsWatcher {
	private followed: string | null = null;
	private grammarUsable = false;

	constructor(
		private readonly client: ProofreadingClient,
		private readonly resetScan: () => void
	) {}

	/** The open project changed (or was loaded again). */
	projectChanged(project: ProofreadProject | null): void {
		if (!project) {
			if (this.followed === null) return;
			this.followed = null;
			this.client.cancelBackgroundCheck();
			this.resetScan();
			void this.client.closeProjectCorrections();
			return;
		}
		if (project.metadata.id === this.followed) return;
		this.followed = project.metadata.id;
		this.resetScan();
		const id = project.metadata.id;
		void (async () => {
			await this.client.loadProofingLists();
			if (this.followed !== id) return;
			await this.client.openProjectCorrections(project);
			if (this.followed !== id) return;
			await this.client.runBackgroundCheck(project);
		})().catch(() => {});
	}

	/** Grammar's switch or engine changed: becoming usable checks the followed project's grammar. */
	grammarChanged(enabled: boolean, installed: boolean): void {
		const usable = enabled && installed;
		const became = usable && !this.grammarUsable;
		this.grammarUsable = usable;
		if (became && this.followed !== null) this.client.rerunBackgroundCheck();
	}
}
