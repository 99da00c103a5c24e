// The editor's way to a new video ("Vidéo…", its shortcut, a dropped file): refused while an
// export or a publication runs; the replace confirmation first when the project already has a
// video (unless the user dismissed it), then the video import dialog.
export const VIDEO_CHANGE_REFUSED = 'Un export ou une publication est en cours : attendez la fin avant de changer la vidéo source.';

/** Delay between "Remplacer" and the import dialog, so the confirmation has closed first. */
export const REPLACE_TO_IMPORT_MS = 200;

export interface VideoChoiceDeps {
	projectId(): string | null;
	/** The open project's current video path, or null. */
	currentVideoPath(): string | null;
	replaceDismissed(): boolean;
	pickFile(): Promise<string | null>;
	/** An information notice (6 s). */
	notice(message: string): void;
	later(run: () => void, ms: number): void;
	/** A video export or a publication runs. */
	exportBusy(): boolean;
	/** Separated stems of the project's embedded audio source (removed with its video). */
	separatedStemsCount(projectId: string): number;
}

export class VideoChoiceFlow {
	incoming = $state('');
	confirmOpen = $state(false);
	importOpen = $state(false);
	stemsCount = $state(0);

	constructor(private readonly deps: VideoChoiceDeps) {}

	private get busy(): boolean {
		return this.importOpen || this.confirmOpen;
	}

	/** Shows the refusal and answers true while an export or a publication runs. */
	private refused(): boolean {
		if (!this.deps.exportBusy()) return false;
		this.deps.notice(VIDEO_CHANGE_REFUSED);
		return true;
	}

	/** "Vidéo…": the file dialog, then the choice of the picked file. */
	async pick(): Promise<void> {
		if (this.refused() || this.busy) return;
		const path = await this.deps.pickFile();
		if (path) this.choose(path);
	}

	/** A file picked or dropped. */
	choose(path: string): void {
		if (this.busy || this.refused()) return;
		this.incoming = path;
		const projectId = this.deps.projectId();
		if (this.deps.currentVideoPath() && !this.deps.replaceDismissed()) {
			this.stemsCount = projectId ? this.deps.separatedStemsCount(projectId) : 0;
			this.confirmOpen = true;
		} else {
			this.importOpen = true;
		}
	}

	/** "Remplacer": the import dialog opens once the confirmation has gone, unless an export started meanwhile. */
	replaceConfirmed(): void {
		this.deps.later(() => {
			if (this.importOpen || this.refused()) return;
			this.importOpen = true;
		}, REPLACE_TO_IMPORT_MS);
	}
}
