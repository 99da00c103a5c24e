// The menus of the home page's cards and series folders, built when they open.
import { get } from 'svelte/store';
import { revealItemInDir } from '../desktop/opener';
import { currentUser } from '../shell/session';
import type { ProjectRecord } from '../state/projectsDatabase';
import { startSignIn } from '../state/signIn';
import { normalizeStatus } from '../state/statuses';
import { cardMenuEntries } from './cardMenu';
import { isSharedRow, type HomeController } from './controller';
import type { HomeDialogs } from './homeDialogs.svelte';
import { sep, type MenuEntry } from './menu';
import { homePorts } from './ports';
import type { Series } from './seriesModel';
import { catalogueStore, seriesHome, visibleCatalogue } from './stores';

export interface HomeMenuContext {
	controller: HomeController;
	dialogs: HomeDialogs;
	cloudTest(row: ProjectRecord): boolean;
	enterSeries(id: string): void;
}

/** A card's menu, read from the stores when it opens. */
export function projectMenu(row: ProjectRecord, ctx: HomeMenuContext): () => MenuEntry[] {
	const { controller, dialogs } = ctx;
	return () =>
		cardMenuEntries({
			row,
			status: normalizeStatus(row.status, get(catalogueStore)),
			statuses: get(visibleCatalogue),
			series: get(seriesHome).items.map((s) => ({ id: s.id, name: s.name })),
			cloud: ctx.cloudTest(row),
			shared: isSharedRow(row),
			signedIn: get(currentUser) !== null,
			cloudService: homePorts.cloud.available,
			settingsAvailable: homePorts.dialogs.projectSettings !== null,
			loadingShare: dialogs.loadingShare,
			act: {
				setStatus: (key) => void controller.changeStatus(row, key),
				manageStatuses: () => (dialogs.statusManagerOpen = true),
				detachSeries: () => void controller.detachProjectFromSeries(row),
				attachSeries: (id) => void controller.attachProjectToSeries(row, id),
				newSeriesFromProject: () => void controller.createSeriesFromProject(row),
				makeCollaborative: () => void controller.makeCollaborative(row),
				signIn: () => void startSignIn(),
				publicShare: () => void dialogs.publicShare(row),
				rename: () => dialogs.askRename(row),
				reveal: () => void revealItemInDir(row.path).catch((err) => console.warn('[project-card-menu] revealItemInDir failed:', err)),
				properties: () => dialogs.askProperties(row),
				settings: (section) => void dialogs.openSettings(row, section),
				duplicate: () => void controller.duplicateFromHome(row),
				demote: () => dialogs.askDemote(row),
				versions: () => dialogs.askVersions(row),
				remove: () => dialogs.askRemove(row),
				leave: () => dialogs.askRemove(row)
			}
		});
}

/** A series folder's menu; the grid's right-click menu puts "Ouvrir la série" first. */
export function seriesMenu(series: Series, withOpen: boolean, ctx: HomeMenuContext): MenuEntry[] {
	const { dialogs } = ctx;
	return [
		...(withOpen ? [{ kind: 'item' as const, label: 'Ouvrir la série', onSelect: () => ctx.enterSeries(series.id) }] : []),
		{ kind: 'item', label: 'Nouvel épisode', onSelect: () => dialogs.openNewProject(series, '') },
		sep,
		{ kind: 'item', label: 'Renommer la série…', onSelect: () => dialogs.askRenameSeries(series) },
		{ kind: 'item', label: 'Supprimer la série…', destructive: true, onSelect: () => dialogs.askDeleteSeries(series) }
	];
}
