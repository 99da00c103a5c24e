// The home page's dialogs and the flows behind them: which dialog is open and on which row, the
// new project and DETX import (with the overwrite question), the series name and deletion, the
// removal questions, the project settings and the public share.
import { get } from 'svelte/store';
import { openFile } from '../desktop/dialogs';
import { importArchive, externalOpenState, openProjectFile } from '../shell/externalOpen';
import { showNotice } from '../shell/notices';
import { appPreferences, dismissDialog, isDialogDismissed } from '../state/preferences';
import type { ProjectRecord } from '../state/projectsDatabase';
import { fileService } from '../state/fileService';
import { baseName, errorText } from '../text';
import { isSharedRow, type HomeController } from './controller';
import { createFromHome, importDetxFromHome } from './creation';
import { homePorts } from './ports';
import type { Series } from './seriesModel';

type CreateForm = { name: string; location: string; setDefault: boolean };
type DetxForm = CreateForm & { splitGap: number; splitShown: boolean };

export interface HomeDialogHooks {
	openFromHome(row: ProjectRecord, options?: { isNewProject?: boolean }): Promise<void>;
	reloadAll(tag: string): Promise<void>;
	/** A series was deleted (the page leaves it when it was open). */
	seriesDeleted(id: string): void;
}

export class HomeDialogs {
	statusManagerOpen = $state(false);
	renameRow = $state<ProjectRecord | null>(null);
	renameOpen = $state(false);
	propsRow = $state<ProjectRecord | null>(null);
	propsOpen = $state(false);
	versionsRow = $state<ProjectRecord | null>(null);
	versionsOpen = $state(false);
	removeRow = $state<ProjectRecord | null>(null);
	removeOpen = $state(false);
	removeNeverAsk = $state(false);
	leaveRow = $state<ProjectRecord | null>(null);
	leaveOpen = $state(false);
	demoteRow = $state<ProjectRecord | null>(null);
	demoteOpen = $state(false);
	bulkRemoveOpen = $state(false);
	settingsOpen = $state(false);
	settingsSection = $state('overview');
	shareDoc = $state<unknown>(null);
	shareOpen = $state(false);
	loadingShare = $state(false);

	newOpen = $state(false);
	newSeries = $state<Series | null>(null);
	newVideo = $state('');
	creating = $state(false);
	overwrite = $state<{ path: string; flow: 'create' | 'import' } | null>(null);
	overwriteOpen = $state(false);
	private overwriteCreate: CreateForm | null = null;
	private overwriteImport: DetxForm | null = null;

	readonly detx = homePorts.imports.detx;
	detxOpen = $state(false);
	detxPath = $state('');
	detxParsed = $state<unknown>(null);
	detxName = $state('');
	importing = $state(false);
	private detxReads = 0;

	seriesDialog = $state<{ mode: 'create' | 'rename'; series: Series | null } | null>(null);
	seriesDialogOpen = $state(false);
	seriesDeleteTarget = $state<Series | null>(null);
	seriesDeleteOpen = $state(false);
	seriesBusy = $state(false);
	seriesError = $state<string | null>(null);

	constructor(
		private readonly controller: HomeController,
		private readonly hooks: HomeDialogHooks
	) {}

	get anyDialogOpen(): boolean {
		return (
			this.newOpen ||
			this.detxOpen ||
			this.overwriteOpen ||
			this.removeOpen ||
			this.bulkRemoveOpen ||
			this.leaveOpen ||
			this.settingsOpen ||
			this.renameOpen ||
			this.propsOpen ||
			this.versionsOpen
		);
	}

	// --- rows -----------------------------------------------------------------------------------

	askRename(row: ProjectRecord) {
		this.renameRow = row;
		this.renameOpen = true;
	}
	askProperties(row: ProjectRecord) {
		this.propsRow = row;
		this.propsOpen = true;
	}
	askVersions(row: ProjectRecord) {
		this.versionsRow = row;
		this.versionsOpen = true;
	}
	askDemote(row: ProjectRecord) {
		this.demoteRow = row;
		this.demoteOpen = true;
	}

	askRemove(row: ProjectRecord) {
		if (isSharedRow(row)) {
			this.leaveRow = row;
			this.leaveOpen = true;
		} else if (isDialogDismissed('project-delete')) void this.controller.removeProject(row);
		else {
			this.removeRow = row;
			this.removeNeverAsk = false;
			this.removeOpen = true;
		}
	}
	confirmRemove() {
		const row = this.removeRow;
		this.removeOpen = false;
		if (!row) return;
		if (this.removeNeverAsk) void dismissDialog('project-delete');
		void this.controller.removeProject(row);
	}

	async openSettings(row: ProjectRecord, section = 'overview') {
		if (!homePorts.dialogs.projectSettings) return;
		this.settingsSection = section;
		try {
			// The settings dialog edits the row's document as the current project.
			const { openProjectForSettings } = await import('./settingsSession');
			await openProjectForSettings(row, this.controller);
			this.settingsOpen = true;
		} catch (err) {
			console.error('[home] open project settings failed:', err);
			showNotice("Impossible d'ouvrir les paramètres du projet.", 'error');
		}
	}
	async closeSettings() {
		const { closeProjectSettings } = await import('./settingsSession');
		await closeProjectSettings();
		await this.hooks.reloadAll('[home] project refresh after settings failed:');
	}

	async publicShare(row: ProjectRecord) {
		this.loadingShare = true;
		try {
			this.shareDoc = await fileService.loadProjectFromFile(row.path);
			this.shareOpen = true;
		} catch (err) {
			console.error('[project-card-menu] load for public share failed:', err);
			showNotice(err instanceof Error && err.message ? err.message : 'Impossible de charger le projet pour le partage.', 'error');
		} finally {
			this.loadingShare = false;
		}
	}

	// --- new projects ---------------------------------------------------------------------------

	openNewProject(series: Series | null, video: string) {
		this.newSeries = series;
		this.newVideo = video;
		this.newOpen = true;
	}
	newProjectClosed() {
		this.newVideo = '';
		this.newSeries = null;
	}

	async create(form: CreateForm, forced = false) {
		if (this.creating) return;
		this.creating = true;
		try {
			const outcome = await createFromHome({ ...form, videoPath: this.newVideo, series: this.newSeries }, forced);
			if (outcome.kind === 'overwrite') {
				this.overwrite = { path: outcome.path, flow: 'create' };
				this.overwriteCreate = form;
				this.overwriteOpen = true;
				return;
			}
			if (outcome.kind === 'cancelled') {
				this.newOpen = false;
				return;
			}
			const dropped = !!this.newVideo;
			this.controller.prependRow(outcome.row);
			this.newOpen = false;
			this.newVideo = '';
			this.newSeries = null;
			this.controller.services.track('project.created', { source: dropped ? 'home_drag' : 'home' });
			if (outcome.video) homePorts.media.handOverVideo(outcome.row.id, outcome.video);
			await this.hooks.openFromHome(outcome.row, { isNewProject: true });
		} catch (err) {
			console.error('Failed to create project:', err);
			showNotice(errorText(err), 'error', null);
		} finally {
			this.creating = false;
		}
	}

	async chooseDetx() {
		const detx = this.detx;
		if (!detx) return;
		let path: string | null;
		try {
			path = await openFile({
				defaultPath: get(appPreferences).defaultProjectsDir ?? undefined,
				filters: [{ name: 'Fichiers DETX', extensions: ['detx'] }]
			});
		} catch (err) {
			console.error('Failed to open file dialog:', err);
			return;
		}
		if (!path) return;
		const mine = ++this.detxReads;
		try {
			const parsed = await detx.parseDetxFile(path);
			if (mine !== this.detxReads) return;
			this.detxParsed = parsed;
			this.detxPath = path;
			this.detxName = baseName(path).replace(/\.[^.]*$/, '');
			this.detxOpen = true;
		} catch (err) {
			console.error('Failed to read DETX file:', err);
			showNotice('Impossible de lire ce fichier DETX. Vérifiez son contenu puis réessayez.', 'error', 6000);
		}
	}

	async importDetx(form: DetxForm, forced = false) {
		const detx = this.detx;
		if (!detx || this.importing) return;
		this.importing = true;
		try {
			const outcome = await importDetxFromHome({ ...form, parsed: this.detxParsed }, forced, detx);
			if (outcome.kind === 'overwrite') {
				this.overwrite = { path: outcome.path, flow: 'import' };
				this.overwriteImport = form;
				this.overwriteOpen = true;
				return;
			}
			if (outcome.kind !== 'created') return;
			this.controller.prependRow(outcome.row);
			this.detxOpen = false;
			this.controller.services.track('project.imported_detx', { source: 'home', ...outcome.stats });
			await this.hooks.openFromHome(outcome.row);
		} catch (err) {
			console.error('Failed to import DETX project:', err);
			showNotice(errorText(err), 'error', null);
		} finally {
			this.importing = false;
		}
	}

	/** "Écraser": the creation or import that met the existing file runs again, forced. */
	confirmOverwrite() {
		const pending = this.overwrite;
		this.overwriteOpen = false;
		this.overwrite = null;
		if (pending?.flow === 'create' && this.overwriteCreate) void this.create(this.overwriteCreate, true);
		if (pending?.flow === 'import' && this.overwriteImport) void this.importDetx(this.overwriteImport, true);
	}

	async openProjectDialog() {
		try {
			const path = await openFile({
				defaultPath: get(appPreferences).defaultProjectsDir ?? undefined,
				filters: [{ name: 'Projet Velmaris', extensions: ['rezeru'] }]
			});
			if (path) await openProjectFile(path);
		} catch (err) {
			console.error('Failed to open rythmo file:', err);
		}
	}

	async importArchiveDialog() {
		if (get(externalOpenState).importingArchive) return;
		try {
			const path = await openFile({ filters: [{ name: 'Archive de projet Velmaris', extensions: ['zododaraz'] }] });
			if (path) await importArchive(path);
		} catch (err) {
			console.error('Failed to import project archive:', err);
		}
	}

	// --- series ---------------------------------------------------------------------------------

	askNewSeries(clearError = true) {
		this.seriesDialog = { mode: 'create', series: null };
		if (clearError) this.seriesError = null;
		this.seriesDialogOpen = true;
	}
	askRenameSeries(series: Series) {
		this.seriesDialog = { mode: 'rename', series };
		this.seriesError = null;
		this.seriesDialogOpen = true;
	}
	askDeleteSeries(series: Series) {
		this.seriesDeleteTarget = series;
		this.seriesError = null;
		this.seriesDeleteOpen = true;
	}

	async submitSeries(name: string) {
		const dialog = this.seriesDialog;
		if (!dialog) return;
		this.seriesBusy = true;
		this.seriesError = null;
		try {
			if (dialog.mode === 'create') await this.controller.services.series.create(name);
			else if (dialog.series) await this.controller.services.series.write({ ...dialog.series, name });
			await this.controller.loadSeriesList();
			this.seriesDialogOpen = false;
		} catch (err) {
			console.error(dialog.mode === 'create' ? '[home] création de série échouée:' : '[home] renommage de série échoué:', err);
			this.seriesError = errorText(err);
		} finally {
			this.seriesBusy = false;
		}
	}

	async deleteSeries() {
		const target = this.seriesDeleteTarget;
		if (!target) return;
		this.seriesBusy = true;
		try {
			await this.controller.deleteSeriesKeepingEpisodes(target.id);
			this.seriesDeleteOpen = false;
			this.hooks.seriesDeleted(target.id);
		} catch (err) {
			console.error('[home] suppression de série échouée:', err);
			this.seriesError = errorText(err);
		} finally {
			this.seriesBusy = false;
		}
	}
}
