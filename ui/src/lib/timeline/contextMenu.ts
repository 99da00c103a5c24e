// The band's context menu: which items a right click offers on the empty band, the ruler, a
// loop or a bookmark, and what each does.
import { get } from 'svelte/store';
import {
	activeLoop,
	addBookmark,
	addLoopAtTime,
	addPhraseAtTime,
	copiedPhrase,
	deleteBookmark,
	deleteLoop,
	formatProjectTimecode,
	getProject,
	pastePhrase,
	readOnly
} from '$lib/state/projectStore';
import type { CanvasHit } from './gestures';
import { timelinePorts } from './ports';

export interface MenuItem {
	label: string;
	action?: () => void;
	disabled?: boolean;
	destructive?: boolean;
	shortcut?: string;
	/** Tooltip, e.g. why the item is disabled. */
	title?: string;
	/** A submenu opened from this item. */
	children?: MenuEntry[];
	/** A check item: shown ticked when true. */
	checked?: boolean;
	/** A colour dot before the label. */
	color?: string;
	/** A key hint shown like a shortcut (for gestures such as Alt+click). */
	hint?: string;
}

export type MenuEntry = MenuItem | 'separator';

export interface MenuTarget {
	hit: CanvasHit | null;
	time: number;
	inTrackArea: boolean;
	trackIndex: number;
}

export interface MenuHandlers {
	seek(time: number): void;
	rename(kind: 'loop' | 'bookmark', id: string): void;
	playLoopFrom(start: number): void;
}

export function bandMenuItems(target: MenuTarget, h: MenuHandlers): MenuEntry[] {
	const ro = readOnly();
	const t = target.time;
	const addShot: MenuItem = {
		label: 'Ajouter un plan ici',
		shortcut: 'addBookmark',
		disabled: ro,
		action: () => void addBookmark({ timecode: t, timecodeString: formatProjectTimecode(t), label: '' })
	};
	const goHere: MenuItem = { label: 'Aller ici', action: () => h.seek(t) };
	const hit = target.hit;
	if (hit?.kind === 'marker' && hit.target.kind === 'loop') {
		const id = hit.target.id;
		return [
			{
				label: 'Activer / Désactiver le rebouclage',
				action: () => {
					const loop = getProject()?.loops.find((l) => l.id === id);
					if (!loop) return;
					if (get(activeLoop)?.id === id) activeLoop.set(null);
					else {
						activeLoop.set(loop);
						h.playLoopFrom(loop.startTime);
					}
				}
			},
			{ label: 'Renommer', disabled: ro, action: () => h.rename('loop', id) },
			'separator',
			{ label: 'Supprimer la boucle', destructive: true, disabled: ro, action: () => void deleteLoop(id) }
		];
	}
	if (hit?.kind === 'marker' && hit.target.kind === 'bookmark') {
		const id = hit.target.id;
		return [
			{
				label: 'Aller au plan',
				action: () => {
					const b = getProject()?.bookmarks.find((x) => x.id === id);
					if (b) h.seek(b.timecode);
				}
			},
			{ label: 'Renommer', disabled: ro, action: () => h.rename('bookmark', id) },
			'separator',
			{ label: 'Supprimer le plan', destructive: true, disabled: ro, action: () => void deleteBookmark(id) }
		];
	}
	if (target.inTrackArea && hit?.kind !== 'ruler') {
		return [
			{ label: 'Nouvelle réplique ici', shortcut: 'newLine', disabled: ro, action: () => void addPhraseAtTime(t, Math.max(0, target.trackIndex)) },
			{ label: 'Coller ici', shortcut: 'paste', disabled: ro || !get(copiedPhrase), action: () => void pastePhrase(t, Math.max(0, target.trackIndex)) },
			'separator',
			addShot,
			{ label: 'Créer une boucle ici', shortcut: 'addLoop', disabled: ro, action: () => void addLoopAtTime(t) },
			'separator',
			goHere
		];
	}
	return [
		addShot,
		'separator',
		goHere,
		'separator',
		{
			label: 'Réinitialiser la plage (tout le projet)',
			action: () => {
				const doc = getProject();
				const total = doc?.timeline.totalDuration ?? 0;
				if (doc && total > 0) timelinePorts.exportRange.set(doc.metadata.id, { startSec: 0, endSec: total });
			}
		}
	];
}

/** Clicks this soon after the menu opened are the end of the opening click. */
export const MENU_SWALLOW_MS = 250;
