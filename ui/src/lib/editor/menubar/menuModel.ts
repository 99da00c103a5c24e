// The editor's menubar as data: five menus of items with their labels, the shortcut of the
// keyboard action of the same name, and their enabled and checked rules. The menubar component
// draws it; the page gives the properties and runs the chosen item.
import type { PanelKey, PanelVisibility } from '../page/panels';
import { isOnlyVisible, PANEL_KEYS } from '../page/panels';

export interface MenuProps {
	adaptationActive: boolean;
	isDirty: boolean;
	readOnly: boolean;
	isPreview: boolean;
	isCloudProject: boolean;
	recentProjects: { id: string; name: string; path: string }[];
	canOpenExportHistory: boolean;
	canGenerateProxy: boolean;
	canUndo: boolean;
	canRedo: boolean;
	canSelectAll: boolean;
	canDuplicateLine: boolean;
	showBookmarks: boolean;
	bandShiftActive: boolean;
	isFullscreen: boolean;
	panels: PanelVisibility;
	/** The shortcut label of a keyboard action ("" when it has none). */
	shortcut(action: string): string;
	/** Items whose module is not part of this build; they are left out. */
	hidden?: ReadonlySet<string>;
}

export type MenuItem =
	| { kind: 'item'; id: string; label: string; shortcut: string; enabled: boolean }
	| { kind: 'check'; id: string; label: string; shortcut: string; enabled: boolean; checked: boolean }
	| { kind: 'submenu'; id: string; label: string; items: MenuItem[] }
	| { kind: 'separator' };

export interface Menu {
	label: string;
	items: MenuItem[];
}

const SEP: MenuItem = { kind: 'separator' };

/** The first five recent projects, or the one disabled "Aucun projet récent". */
export function recentItems(recent: MenuProps['recentProjects']): MenuItem[] {
	if (!recent.length) return [{ kind: 'item', id: 'recent:none', label: 'Aucun projet récent', shortcut: '', enabled: false }];
	return recent.slice(0, 5).map((p) => ({ kind: 'item', id: `recent:${p.id}`, label: p.name, shortcut: '', enabled: true }));
}

const PANEL_LABELS: Record<PanelKey, string> = { sidePanel: 'Panneau latéral', video: 'Vidéo', inspector: 'Inspecteur', timeline: 'Bande rythmo' };

export function buildMenus(p: MenuProps): Menu[] {
	const hidden = p.hidden ?? new Set<string>();
	const keep = (items: MenuItem[]): MenuItem[] => {
		const out: MenuItem[] = [];
		for (const it of items) {
			if (it.kind === 'separator') {
				// No separator first, last or twice in a row once items are left out.
				if (out.length && out[out.length - 1].kind !== 'separator') out.push(it);
				continue;
			}
			if (hidden.has(it.id)) continue;
			out.push(it.kind === 'submenu' ? { ...it, items: keep(it.items) } : it);
		}
		if (out.length && out[out.length - 1].kind === 'separator') out.pop();
		return out;
	};
	return buildAll(p).map((m) => ({ ...m, items: keep(m.items) }));
}

function buildAll(p: MenuProps): Menu[] {
	const item = (id: string, label: string, enabled = true, action?: string): MenuItem => ({
		kind: 'item',
		id,
		label,
		enabled,
		shortcut: action ? p.shortcut(action) : ''
	});
	const check = (id: string, label: string, checked: boolean, enabled = true): MenuItem => ({ kind: 'check', id, label, checked, enabled, shortcut: '' });
	const a = p.adaptationActive;
	const ro = p.readOnly;
	return [
		{
			label: 'Fichier',
			items: [
				item('new', 'Nouveau projet', true, 'new'),
				item('open', 'Ouvrir…', true, 'open'),
				{ kind: 'submenu', id: 'recent', label: 'Projets récents', items: recentItems(p.recentProjects) },
				SEP,
				item('save', 'Enregistrer', p.isDirty && !ro, 'save'),
				item('saveAs', 'Enregistrer sous…', true, 'saveAs'),
				SEP,
				{
					kind: 'submenu',
					id: 'import',
					label: 'Importer',
					items: [
						item('importVideo', 'Vidéo…', true, 'importVideo'),
						item('importSubtitles', 'Fichier de sous-titres…', !a),
						item('importPdf', 'Fiche de dialogue PDF…', !a && !ro && !p.isPreview),
						item('importDetx', 'Fichier DETX…', !a),
						item('importArchive', 'Archive de projet…', !a)
					]
				},
				item('generateProxy', 'Générer le proxy vidéo', p.canGenerateProxy && !ro),
				SEP,
				item('exportArchive', 'Exporter une archive du projet…'),
				item('exportHistory', 'Reprendre un export de la session…', p.canOpenExportHistory),
				SEP,
				...(p.isCloudProject ? [] : [item('makeCollaborative', 'Rendre collaboratif')]),
				item('presentationLink', 'Publier un lien de présentation…'),
				SEP,
				item('close', 'Fermer le projet')
			]
		},
		{
			label: 'Édition',
			items: [
				item('undo', 'Annuler', p.canUndo && !ro, 'undo'),
				item('redo', 'Rétablir', p.canRedo && !ro, 'redo'),
				SEP,
				item('selectAll', 'Tout sélectionner', p.canSelectAll, 'selectAll'),
				SEP,
				item('duplicateLine', 'Dupliquer la réplique', p.canDuplicateLine && !ro, 'duplicateLine'),
				item('replace', 'Remplacer…', !ro && !a, 'replace'),
				SEP,
				item('distribution', 'Optimiser la répartition…', !ro && !a)
			]
		},
		{
			label: 'Navigation',
			items: [
				item('prevPhrase', 'Réplique précédente', true, 'prevPhrase'),
				item('nextPhrase', 'Réplique suivante', true, 'nextPhrase'),
				SEP,
				item('prevBookmark', 'Plan précédent', true, 'prevBookmark'),
				item('nextBookmark', 'Plan suivant', true, 'nextBookmark'),
				SEP,
				item('goToStart', 'Aller au début', true, 'goToStart'),
				item('goToEnd', 'Aller à la fin', true, 'goToEnd'),
				item('goToTimecode', 'Aller au timecode…', true, 'goToTimecode')
			]
		},
		{
			label: 'Affichage',
			items: [
				...PANEL_KEYS.map((k) => check(`panel:${k}`, PANEL_LABELS[k], p.panels[k], !isOnlyVisible(p.panels, k))),
				item('showAllPanels', 'Afficher tous les panneaux', !PANEL_KEYS.every((k) => p.panels[k])),
				SEP,
				check('showBookmarks', 'Afficher les plans', p.showBookmarks),
				check('bandShift', 'Décaler la rythmo', p.bandShiftActive, !a),
				SEP,
				check('fullscreen', 'Plein écran', p.isFullscreen)
			]
		},
		{
			label: 'Aide',
			items: [
				item('docs', 'Documentation'),
				SEP,
				item('account', 'Mon compte…'),
				item('privacy', 'Confidentialité et données…'),
				SEP,
				item('diagnostics', 'Copier le diagnostic'),
				item('logFolder', 'Ouvrir le dossier des logs'),
				SEP,
				item('updateCheck', 'Vérifier les mises à jour…'),
				item('about', 'À propos de Velmaris')
			]
		}
	];
}

/** Every item of the menus by id (submenus flattened). */
export function findItem(menus: Menu[], id: string): MenuItem | null {
	const walk = (items: MenuItem[]): MenuItem | null => {
		for (const it of items) {
			if (it.kind === 'separator') continue;
			if (it.id === id) return it;
			if (it.kind === 'submenu') {
				const inner = walk(it.items);
				if (inner) return inner;
			}
		}
		return null;
	};
	for (const m of menus) {
		const found = walk(m.items);
		if (found) return found;
	}
	return null;
}
