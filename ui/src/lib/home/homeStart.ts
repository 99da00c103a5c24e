// What the home page starts when it is shown: the series and cloud lists, the first showing's
// steps (launch files, reopening the last project), the database reads around the first painted
// frame, the orphan clean-ups, and the subscriptions that keep the page list current. Answers the
// function that stops them.
import { get } from 'svelte/store';
import { getCurrentWindow } from '../desktop/appWindow';
import { exposeToAutomation, startOnAutomationWord } from '../automation';
import { externalOpenState, pendingOpenResult, startExternalOpen } from '../shell/externalOpen';
import { shellPorts } from '../shell/ports';
import { cachedProjects, splashPayloadApplied } from '../shell/session';
import { appPreferences } from '../state/preferences';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { fileService } from '../state/fileService';
import { afterPaint } from './afterPaint';
import { firstShowSteps, runOrphanCleanups } from './background';
import type { HomeController } from './controller';
import { homePorts } from './ports';
import type { Series } from './seriesModel';
import { disarmSeriesSync } from './seriesSync';
import { markBroken } from './stores';

export interface HomeStartDeps {
	controller: HomeController;
	/** Reads the database again (the tag names a failure in the log). */
	reloadAll(tag: string): Promise<void>;
	/** Checks the rows' files after the cards' frame. */
	verify(rows: ProjectRecord[]): void;
	/** Opens the new-project dialog (a video dropped on the page). */
	openNewProject(series: Series | null, video: string): void;
}

export function startHomePage(deps: HomeStartDeps): () => void {
	const { controller } = deps;
	const pageList = controller.pageList;
	const cloudSync = homePorts.cloud.cloudSync;
	const cloudRevision = homePorts.cloud.cloudListRevision;
	const loading = homePorts.editor.loadingState;
	// The first-paint benchmark leaves and re-enters this route from the web view.
	exposeToAutomation('__velmarisHomeBench', {
		goto: async (url: string) => (await import('$app/navigation')).goto(url)
	});
	disarmSeriesSync();
	void controller.loadSeriesList();
	void homePorts.cloud
		.refreshCloudList()
		.then(() => homePorts.cloud.catchUpThumbnails([...get(cloudSync).cloudIds]))
		.catch((err) => console.warn('[home] cloud refresh failed:', err));
	void (async () => {
		const opening = await firstShowSteps({
			// Under automation the tests start the launch-file handling themselves.
			startExternalOpen: () => startOnAutomationWord('velmaris-e2e-shell', startExternalOpen),
			// The shell's word that the preferences are in force (their defaults without the service).
			waitForPreferences: () =>
				new Promise<void>((resolve) => {
					const off = shellPorts.preferences.loaded.subscribe((v) => {
						if (!v) return;
						queueMicrotask(() => off());
						resolve();
					});
				}),
			reopenLast: () => get(appPreferences).reopenLastProjectOnStartup,
			allProjects: () => projectsDatabase.getAllProjects(),
			exists: (p) => fileService.absolutePathExists(p),
			open: (id) => homePorts.editor.openProjectById(id)
		});
		if (opening) return;
		// Rows already on the page are drawn first; the fresh read follows their frame.
		if (get(pageList).length > 0) await new Promise<void>((resolve) => afterPaint(resolve));
		await deps.reloadAll('[home] reload failed:');
	})();
	if (!get(splashPayloadApplied)) {
		projectsDatabase.getAllProjects().then(
			(rows) => {
				if (get(pageList).length === 0) pageList.set(rows);
				deps.verify(rows);
			},
			(err) => console.warn('[home] initial project fetch failed:', err)
		);
	}
	afterPaint(() =>
		projectsDatabase.getAllProjects().then(
			(rows) => {
				if (rows.length === 0) return;
				void runOrphanCleanups({
				pendingOpen: pendingOpenResult,
					projectIds: async () => (await projectsDatabase.getAllProjects()).map((r) => r.id)
				});
			},
			(err) => console.warn('[home] stem-orphans cleanup project fetch failed:', err)
		)
	);

	let firstRevision = true;
	const offRevision = cloudRevision.subscribe(() => {
		if (firstRevision) return void (firstRevision = false);
		void controller.reload().catch((err) => console.warn('[home] reload after cloud reconcile failed:', err));
	});
	// Rows added elsewhere (an opened file, an import) join the front of the page list.
	const offCache = cachedProjects.subscribe((rows) => {
		const known = new Set(get(pageList).map((r) => r.id));
		const fresh = (rows as unknown as ProjectRecord[]).filter((r) => !known.has(r.id));
		if (fresh.length > 0) pageList.update((list) => [...fresh, ...list]);
	});
	const offLoading = loading.subscribe((s) => {
		if (!s.projectId) return;
		if (s.phase === 'error' && s.source === 'project-file' && !get(cloudSync).cloudIds.has(s.projectId)) markBroken(s.projectId, 'unreadable');
		if (s.phase === 'swapping') markBroken(s.projectId, null);
	});
	let offDrop: (() => void) | null = null;
	let alive = true;
	getCurrentWindow()
		.onDragDrop((ev) => {
			if (ev.type !== 'drop') return;
			const videos = ev.paths.filter((p) => homePorts.media.isVideoPath(p));
			if (videos.length > 0 && !get(externalOpenState).isDraggingProjectFile) deps.openNewProject(null, videos[0]);
		})
		.then(
			(off) => (alive ? (offDrop = off) : off()),
			() => {}
		);
	return () => {
		alive = false;
		offRevision();
		offCache();
		offLoading();
		offDrop?.();
	};
}
