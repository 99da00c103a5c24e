// Loading the open project's video whenever the project or its source path changes: a missing
// local file opens the missing-video dialog, an existing one is resolved for playback by the media
// client. A load stops silently once a newer load started or another project is open.
export interface VideoLoaderDeps {
	exists(path: string): Promise<boolean>;
	resolveAndApply(path: string): Promise<void>;
	openMissingVideo(path: string): void;
	setLoading(loading: boolean): void;
	report(message: string): void;
}

export class VideoLoader {
	private token = 0;
	private last: { path: string; projectId: string } | null = null;

	constructor(private readonly deps: VideoLoaderDeps) {}

	cancel(): void {
		this.token++;
	}

	/** Called on every change of the open project or of its video source path. */
	async sourceChanged(projectId: string | null, path: string | null): Promise<void> {
		if (!projectId || !path) {
			this.cancel();
			this.last = null;
			return;
		}
		if (this.last?.path === path && this.last.projectId === projectId) return;
		this.last = { path, projectId };
		await this.load(projectId, path);
	}

	/** Loads the remembered source again (retry). */
	async retry(): Promise<void> {
		if (this.last) await this.load(this.last.projectId, this.last.path);
	}

	private async load(projectId: string, path: string): Promise<void> {
		const mine = ++this.token;
		const current = () => mine === this.token && this.last?.projectId === projectId;
		const d = this.deps;
		d.setLoading(true);
		try {
			const present = await d.exists(path);
			if (!current()) return;
			if (!present) return d.openMissingVideo(path);
			await d.resolveAndApply(path);
		} catch (err) {
			if (!current()) return;
			console.error('[edit] video load failed:', err);
			const message = err instanceof Error ? err.message : String(err);
			if (!message.includes('cancelled')) d.report(message);
		} finally {
			if (mine === this.token) d.setLoading(false);
		}
	}
}
