// The items of a project card's menu, the same in its "⋯" drop-down and its context menu.
import type { ProjectRecord } from '../state/projectsDatabase';
import type { StatusEntry } from '../state/statuses';
import { sep, type MenuEntry } from './menu';

export interface CardMenuContext {
	row: ProjectRecord;
	status: string;
	statuses: StatusEntry[];
	series: { id: string; name: string }[];
	cloud: boolean;
	shared: boolean;
	signedIn: boolean;
	cloudService: boolean;
	settingsAvailable: boolean;
	loadingShare: boolean;
	act: {
		setStatus(key: string): void;
		manageStatuses(): void;
		detachSeries(): void;
		attachSeries(id: string): void;
		newSeriesFromProject(): void;
		makeCollaborative(): void;
		signIn(): void;
		publicShare(): void;
		rename(): void;
		reveal(): void;
		properties(): void;
		settings(section: string): void;
		duplicate(): void;
		demote(): void;
		versions(): void;
		remove(): void;
		leave(): void;
	};
}

export function cardMenuEntries(c: CardMenuContext): MenuEntry[] {
	const owner = !c.row.syncRole || c.row.syncRole === 'owner';
	const out: MenuEntry[] = [
		{
			kind: 'sub',
			label: 'Statut',
			testid: 'menu-status',
			entries: [
				...c.statuses.map<MenuEntry>((s) => ({
					kind: 'item',
					label: s.label,
					dot: s.color,
					checked: s.key === c.status,
					onSelect: () => c.act.setStatus(s.key)
				})),
				sep,
				{ kind: 'item', label: 'Gérer les statuts…', onSelect: c.act.manageStatuses }
			]
		}
	];
	if (c.row.seriesId) out.push({ kind: 'item', label: 'Retirer de la série', onSelect: c.act.detachSeries });
	else if (!c.cloud)
		out.push({
			kind: 'sub',
			label: 'Rattacher à une série',
			entries: [
				...c.series.map<MenuEntry>((s) => ({ kind: 'item', label: s.name, onSelect: () => c.act.attachSeries(s.id) })),
				...(c.series.length > 0 ? [sep] : []),
				{ kind: 'item', label: 'Nouvelle série depuis ce projet', onSelect: c.act.newSeriesFromProject }
			]
		});
	else
		out.push({
			kind: 'item',
			label: 'Rattacher à une série',
			disabled: true,
			hint: 'Indisponible pour les projets cloud (v1)',
			title: 'Indisponible pour les projets cloud (v1)',
			onSelect: () => {}
		});
	out.push(sep);
	// Items that call the cloud service exist only when there is one.
	if (c.cloudService) {
		const badge = c.signedIn ? undefined : 'Connexion';
		if (!c.cloud) {
			out.push({ kind: 'item', label: 'Rendre collaboratif', badge, onSelect: c.signedIn ? c.act.makeCollaborative : c.act.signIn }, sep);
		}
		out.push(
			{
				kind: 'item',
				label: 'Publier un lien de présentation…',
				badge,
				disabled: c.loadingShare,
				onSelect: c.signedIn ? c.act.publicShare : c.act.signIn
			},
			sep
		);
	}
	if (!(c.cloud && !owner)) out.push({ kind: 'item', label: 'Renommer', onSelect: c.act.rename, testid: 'menu-rename' });
	if (!c.cloud) out.push({ kind: 'item', label: 'Révéler le .rezeru', onSelect: c.act.reveal });
	out.push({ kind: 'item', label: 'Propriétés', onSelect: c.act.properties, testid: 'menu-properties' });
	if (c.settingsAvailable) out.push({ kind: 'item', label: 'Paramètres du projet', onSelect: () => c.act.settings('overview') });
	out.push({ kind: 'item', label: 'Dupliquer', onSelect: c.act.duplicate, testid: 'menu-duplicate' });
	if (c.cloud && owner && c.cloudService) {
		if (c.settingsAvailable) out.push({ kind: 'item', label: 'Inviter des collaborateurs…', onSelect: () => c.act.settings('collaboration') });
		out.push({ kind: 'item', label: 'Retirer du cloud', onSelect: c.act.demote });
	}
	out.push(sep, { kind: 'item', label: 'Versions précédentes', onSelect: c.act.versions, testid: 'menu-versions' });
	if (c.shared) out.push({ kind: 'item', label: 'Quitter le projet', destructive: true, onSelect: c.act.leave });
	else out.push({ kind: 'item', label: 'Supprimer', destructive: true, onSelect: c.act.remove, testid: 'menu-delete' });
	return out;
}
