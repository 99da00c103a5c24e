// The default projects folder as the creation dialogs see it: made when missing when a dialog
// opens, and what stops "Créer le projet" or "Importer" while the user has not chosen another
// place for a folder that cannot be made.
import { fileService } from '../state/fileService';

type Prepare = () => Promise<{ dir: string; error: string | null }>;

export class ProjectsFolderCheck {
	ready = $state(false);
	error = $state<string | null>(null);
	private seq = 0;

	constructor(private readonly prepare: Prepare = () => fileService.prepareDefaultProjectsFolder()) {}

	/** Called when a dialog opens; an answer for an earlier opening is ignored. */
	check(): void {
		const mine = ++this.seq;
		this.ready = false;
		this.error = null;
		this.prepare().then(
			(r) => {
				if (mine !== this.seq) return;
				this.error = r.error;
				this.ready = true;
			},
			(err) => {
				if (mine !== this.seq) return;
				this.error = `Le dossier des projets est inaccessible : ${err instanceof Error ? err.message : String(err)}. Choisissez un autre emplacement.`;
				this.ready = true;
			}
		);
	}

	/** Whether creating must wait: the suggested location's folder is not ready (a chosen one is). */
	blocks(chosen: boolean): boolean {
		return !chosen && (!this.ready || this.error !== null);
	}
}
