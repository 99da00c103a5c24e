// The home page's actions on projects and series. One controller per page: it owns the page
// list (the rows the page shows) and reaches every service through `HomeServices`, so that
// tests can run the actions against fakes.
import { get, writable, type Writable } from 'svelte/store';
import { invoke } from '../ipc';
import type { ProjectDocument } from '../document/types';
import { exportProjectArchive } from '../archive/archiveClient';
import { duplicateProject, type DuplicateResult } from '../archive/duplicate';
import { duplicateDeps } from '../archive/duplicateDeps';
import { fileService } from '../state/fileService';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { showNotice, type NoticeKind } from '../shell/notices';
import { cachedProjects } from '../shell/session';
import { ports as storePorts } from '../state/ports';
import type { ProjectRecord as ShellRecord } from '../shell/ports';
import { homePorts } from './ports';
import { mergeProjectIntoSeries, mergeSeriesIntoProject, remapProjectIds, seriesFromProject, type Series } from './seriesModel';
import { seriesService, type SeriesService } from './seriesService';
import { brokenProjects, seriesHome } from './stores';
import { bulkArchiveNames, dropAccepted } from './selection';
import { plural } from './texts';
import { errorText } from '../text';

export interface HomeServices {
	db: Pick<typeof projectsDatabase, 'getAllProjects' | 'getProjectById' | 'setProjectSeries'>;
	files: Pick<typeof fileService, 'loadProjectFromFile' | 'saveProjectToAbsolutePath' | 'absolutePathExists'>;
	series: Pick<SeriesService, 'list' | 'read' | 'write' | 'create' | 'remove'>;
	notice(message: string, kind: NoticeKind): void;
	track(name: string, props: Record<string, unknown>): void;
	duplicate(args: Parameters<typeof duplicateProject>[0]): Promise<DuplicateResult>;
	exportArchive: typeof exportProjectArchive;
	invoke: typeof invoke;
}

const realServices = (): HomeServices => ({
	db: projectsDatabase,
	files: fileService,
	series: seriesService,
	notice: (m, k) => showNotice(m, k),
	track: (n, p) => storePorts.analytics.track(n, p),
	duplicate: (args) => duplicateProject(args, duplicateDeps),
	exportArchive: exportProjectArchive,
	invoke
});

export const isCloudRow = (row: ProjectRecord): boolean => row.isCloud === true || get(homePorts.cloud.cloudSync).cloudIds.has(row.id);
export const isSharedRow = (row: ProjectRecord): boolean => row.isCloud === true && (row.syncRole === 'editor' || row.syncRole === 'viewer');

export class HomeController {
	readonly pageList: Writable<ProjectRecord[]>;
	readonly busy = writable<{ active: boolean; text: string }>({ active: false, text: '' });
	private duplicating = false;

	constructor(
		readonly services: HomeServices = realServices(),
		initial: ProjectRecord[] = []
	) {
		this.pageList = writable(initial);
	}

	rows(): ProjectRecord[] {
		return get(this.pageList);
	}

	patchRow(id: string, change: Partial<ProjectRecord>): void {
		this.pageList.update((list) => list.map((r) => (r.id === id ? { ...r, ...change } : r)));
	}

	removeRow(id: string): void {
		this.pageList.update((list) => list.filter((r) => r.id !== id));
	}

	prependRow(row: ProjectRecord): void {
		this.pageList.update((list) => [row, ...list.filter((r) => r.id !== row.id)]);
		cachedProjects.update((list) => [row as unknown as ShellRecord, ...list.filter((r) => r.id !== row.id)]);
	}

	/** Reloads every row into the page list and the shared cache; a failure keeps the list. */
	async reload(onLoaded?: (rows: ProjectRecord[]) => void): Promise<ProjectRecord[]> {
		const rows = await this.services.db.getAllProjects();
		this.pageList.set(rows);
		cachedProjects.set(rows as unknown as ShellRecord[]);
		onLoaded?.(rows);
		return rows;
	}

	async loadSeriesList(): Promise<void> {
		try {
			const items = await this.services.series.list();
			seriesHome.set({ items, loaded: true });
		} catch (err) {
			console.warn('[series-home] listage des séries échoué:', err);
			seriesHome.set({ items: [], loaded: true });
		}
	}

	// --- one project ------------------------------------------------------------------------

	async changeStatus(row: ProjectRecord, key: string): Promise<void> {
		const previous = row.status ?? null;
		this.patchRow(row.id, { status: key });
		try {
			await homePorts.editor.setProjectStatus(row, key);
			this.services.track('project.status_changed', { from: previous, to: key, source: 'home' });
		} catch (err) {
			console.error('[home] set status failed:', err);
			this.patchRow(row.id, { status: previous });
			this.services.notice('Impossible de changer le statut du projet.', 'error');
		}
	}

	/** The file to read a project from: its user file when present, else its working copy. */
	private async sourceFile(row: ProjectRecord): Promise<string> {
		if (row.path && (await this.services.files.absolutePathExists(row.path).catch(() => false))) return row.path;
		return row.appDataPath || row.path;
	}

	async duplicateFromHome(row: ProjectRecord): Promise<void> {
		if (this.duplicating) return;
		this.duplicating = true;
		try {
			const doc = await this.services.files.loadProjectFromFile(await this.sourceFile(row));
			const result = await this.services.duplicate({
				sourceData: doc,
				sourceUserPath: row.path,
				sourceId: row.id,
				source: 'home',
				sourceSeriesId: row.seriesId ?? null
			});
			this.prependRow(result.project as unknown as ProjectRecord);
			if (result.assetsCopied) this.services.notice(`Copie créée : ${result.project.name}`, 'info');
			else
				this.services.notice(
					"Copie créée, mais certains fichiers liés (audio séparé/importé ou extrait vidéo) n'ont pas pu être copiés : ils seront perdus si vous supprimez le projet original.",
					'warn'
				);
		} catch (err) {
			console.error('[home] duplicate failed:', err);
			this.services.notice('Échec de la duplication du projet.', 'error');
		} finally {
			this.duplicating = false;
		}
	}

	async removeProject(row: ProjectRecord): Promise<void> {
		this.removeRow(row.id);
		try {
			await homePorts.editor.deleteProjectCompletely(row);
		} catch (err) {
			console.error('[home] delete failed:', err);
			this.services.notice(`Impossible de supprimer « ${row.name} » : ${errorText(err)}`, 'error');
			await this.reconcile();
		}
	}

	async leaveProject(row: ProjectRecord): Promise<void> {
		try {
			const cleanupFailed = await homePorts.editor.leaveSharedProject(row);
			this.removeRow(row.id);
			if (cleanupFailed) this.services.notice(`Vous avez quitté « ${row.name} ». Des fichiers locaux n'ont pas pu être nettoyés.`, 'warn');
			else this.services.notice(`Vous avez quitté « ${row.name} ».`, 'info');
		} catch (err) {
			console.error('[home] leave shared project failed:', err);
			this.services.notice(`Impossible de quitter « ${row.name} » pour le moment : vérifiez votre connexion et réessayez.`, 'warn');
		}
	}

	async demoteFromCloud(row: ProjectRecord): Promise<void> {
		try {
			await homePorts.cloud.demoteProjectFromCloud(row.id);
			await this.reload();
			this.services.notice('Projet retiré du cloud. Il reste disponible sur cet appareil.', 'info');
		} catch (err) {
			console.error('[home] demote from cloud failed:', err);
			this.services.notice(errorText(err) || 'Échec du retrait du cloud. Réessayez une fois reconnecté.', 'error');
		}
	}

	async makeCollaborative(row: ProjectRecord): Promise<void> {
		try {
			const fresh = await this.services.db.getProjectById(row.id);
			if (!fresh?.path) throw new Error('Fichier projet introuvable.');
			const doc = await this.services.files.loadProjectFromFile(fresh.path);
			await homePorts.cloud.promoteProjectToCloud(doc);
			this.services.notice('Projet rendu collaboratif.', 'info');
		} catch (err) {
			console.error('[project-card-menu] make collaborative failed:', err);
			this.services.notice(errorText(err) || 'Échec de la mise en cloud.', 'error');
		}
	}

	// --- series -----------------------------------------------------------------------------

	async attachProjectToSeries(row: ProjectRecord, seriesId: string): Promise<boolean> {
		try {
			const source = await this.sourceFile(row);
			const doc = await this.services.files.loadProjectFromFile(source);
			const series = await this.services.series.read(seriesId);
			if (!series) {
				this.services.notice('Série introuvable.', 'error');
				await this.loadSeriesList();
				return false;
			}
			let next: Series;
			if (series.roles.length === 0) next = seriesFromProject(series, doc);
			else {
				const merged = mergeProjectIntoSeries(series, doc);
				remapProjectIds(doc, merged.roleIdRemap, merged.categoryIdRemap);
				mergeSeriesIntoProject(doc, merged.series);
				next = merged.series;
			}
			await this.services.series.write(next);
			doc.metadata.seriesId = seriesId;
			await this.services.files.saveProjectToAbsolutePath(source, doc);
			const other = source === row.path ? row.appDataPath : row.path;
			if (other && other !== source && (await this.services.files.absolutePathExists(other).catch(() => false))) {
				await this.services.files
					.saveProjectToAbsolutePath(other, doc)
					.catch((err) => console.warn('[home] seconde copie du projet non réécrite:', other, err));
			}
			await this.services.db.setProjectSeries(row.id, seriesId);
			this.patchRow(row.id, { seriesId });
			await this.loadSeriesList();
			return true;
		} catch (err) {
			console.error('[home] rattachement à la série échoué:', err);
			this.services.notice('Impossible de rattacher ce projet à la série.', 'error');
			await this.loadSeriesList();
			return false;
		}
	}

	async createSeriesFromProject(row: ProjectRecord): Promise<void> {
		let created: Series;
		try {
			created = await this.services.series.create(row.name);
		} catch (err) {
			console.error('[home] création de série depuis le projet échouée:', err);
			this.services.notice('Impossible de créer la série depuis ce projet.', 'error');
			return;
		}
		if (!(await this.attachProjectToSeries(row, created.id))) {
			await this.services.series.remove(created.id).catch((err) => console.warn('[home] nettoyage de la série orpheline échoué:', created.id, err));
		}
		await this.loadSeriesList();
	}

	async detachProjectFromSeries(row: ProjectRecord): Promise<void> {
		try {
			await this.services.db.setProjectSeries(row.id, null);
			this.patchRow(row.id, { seriesId: undefined });
		} catch (err) {
			console.error('[home] détachement échoué:', err);
			this.services.notice('Impossible de détacher ce projet de la série.', 'error');
		}
	}

	async deleteSeriesKeepingEpisodes(seriesId: string): Promise<void> {
		const ids = this.rows()
			.filter((r) => r.seriesId === seriesId)
			.map((r) => r.id);
		for (const id of ids) await this.services.db.setProjectSeries(id, null);
		await this.services.series.remove(seriesId);
		await this.loadSeriesList();
		await this.reload();
	}

	// --- several projects -------------------------------------------------------------------

	async reconcile(verify?: (rows: ProjectRecord[]) => void): Promise<void> {
		await this.reload(verify).catch((err) => console.warn('[home] reconcile after bulk action failed:', err));
	}

	private setBusy(active: boolean, text = ''): void {
		this.busy.set({ active, text });
	}

	async bulkStatus(ids: Set<string>, key: string, verify?: (rows: ProjectRecord[]) => void): Promise<void> {
		const rows = this.rows().filter((r) => ids.has(r.id));
		if (rows.length === 0) return;
		for (const r of rows) this.patchRow(r.id, { status: key });
		this.setBusy(true);
		const results = await Promise.allSettled(rows.map((r) => homePorts.editor.setProjectStatus(r, key)));
		await this.reconcile(verify);
		this.setBusy(false);
		const failures = results.filter((r) => r.status === 'rejected').length;
		if (failures > 0) this.services.notice(`${failures} projet(s) n'ont pas pu changer de statut.`, 'error');
		else this.services.notice(`Statut mis à jour pour ${rows.length} ${plural(rows.length, 'projet')}.`, 'info');
		this.services.track('project.status_changed', { to: key, source: 'home_bulk', count: rows.length });
	}

	async bulkExport(ids: Set<string>, folder: string): Promise<void> {
		const rows = this.rows().filter((r) => ids.has(r.id));
		if (rows.length === 0) return;
		this.setBusy(true);
		const names = bulkArchiveNames(rows);
		let failures = 0;
		for (let i = 0; i < rows.length; i++) {
			this.setBusy(true, `Export ${i + 1}/${rows.length}…`);
			const row = rows[i];
			try {
				await this.services.exportArchive({
					projectId: row.id,
					projectPath: row.path,
					videoPath: row.videoPath || null,
					archivePath: `${folder}/${names[i]}.zododaraz`
				});
			} catch (err) {
				console.error('[home] bulk export failed for', row.id, err);
				failures++;
			}
		}
		this.setBusy(false);
		const n = rows.length - failures;
		if (failures === 0) this.services.notice(`${n} ${plural(n, 'archive')} ${plural(n, 'exportée')}.`, 'info');
		else this.services.notice(`${n} archive(s) exportée(s), ${failures} en échec.`, n === 0 ? 'error' : 'warn');
		this.services.track('project.exported_archive', { source: 'home_bulk', count: n });
	}

	async bulkRemove(ids: Set<string>, verify?: (rows: ProjectRecord[]) => void): Promise<void> {
		const rows = this.rows().filter((r) => ids.has(r.id));
		if (rows.length === 0) return;
		this.setBusy(true);
		const results = await Promise.allSettled(
			rows.map((r) => (isSharedRow(r) ? homePorts.editor.leaveSharedProject(r) : homePorts.editor.deleteProjectCompletely(r)))
		);
		await this.reconcile(verify);
		this.setBusy(false);
		const failures = results.filter((r) => r.status === 'rejected').length;
		if (failures > 0) this.services.notice(`${failures} projet(s) n'ont pas pu être retirés.`, 'error');
		this.services.track('project.deleted', { source: 'home_bulk', count: rows.length - failures });
	}

	/** Dropped cards join a series, one after the other. */
	async attachProjectsToSeries(ids: string[], seriesId: string): Promise<void> {
		const broken = get(brokenProjects);
		const dragged = ids.map((id) => this.rows().find((r) => r.id === id)).filter((r): r is ProjectRecord => !!r);
		const candidates = dragged.filter((r) =>
			dropAccepted({ kind: 'series', id: seriesId }, [{ id: r.id, seriesId: r.seriesId, cloud: isCloudRow(r), broken: !!broken[r.id] }])
		);
		if (candidates.length === 0) return;
		const showProgress = candidates.length >= 10;
		if (showProgress) this.setBusy(true);
		let failures = 0;
		for (let k = 0; k < candidates.length; k++) {
			if (showProgress) this.setBusy(true, `Rattachement ${k + 1}/${candidates.length}…`);
			if (!(await this.attachProjectToSeries(candidates[k], seriesId))) failures++;
		}
		this.setBusy(false);
		const cloud = dragged.filter(isCloudRow).length;
		if (failures === 0 && cloud > 0)
			this.services.notice(
				`${cloud} ${plural(cloud, 'projet')} ${plural(cloud, 'cloud ignoré', 'cloud ignorés')} : un projet cloud ne se rattache pas à une série.`,
				'info'
			);
	}

	async detachProjects(ids: string[]): Promise<void> {
		for (const id of ids) {
			const row = this.rows().find((r) => r.id === id);
			if (row?.seriesId) await this.detachProjectFromSeries(row);
		}
	}

	async loadDocument(row: ProjectRecord): Promise<ProjectDocument> {
		return this.services.files.loadProjectFromFile(await this.sourceFile(row));
	}
}
