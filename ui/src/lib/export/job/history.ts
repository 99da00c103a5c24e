// The session's exports, newest first, kept in memory only.
import { writable } from 'svelte/store';
import { newId } from '../../document/ids';
import { baseName } from '../../text';

export type HistoryKind = 'video' | 'audio' | 'image' | 'srt' | 'rtf' | 'detx';

export interface HistoryEntry {
	id: string;
	path: string;
	label: string;
	at: number;
	kind: HistoryKind | string;
	projectId: string;
}

export const exportHistory = writable<HistoryEntry[]>([]);

type HistoryFile = string | { path: string; loopLabel?: string | null };

export function addExportHistory(files: readonly HistoryFile[], kind: string, projectId: string, now = Date.now()): void {
	const entries = files.map((f) => {
		const path = typeof f === 'string' ? f : f.path;
		const loop = typeof f === 'string' ? null : f.loopLabel;
		return { id: newId(), path, label: loop ? `${baseName(path)} · ${loop}` : baseName(path), at: now, kind, projectId };
	});
	exportHistory.update((list) => [...entries.reverse(), ...list]);
}

export function clearExportHistory(): void {
	exportHistory.set([]);
}

const KIND_NAMES: Record<string, string> = { video: 'Vidéo', audio: 'Audio', image: 'Image', srt: 'Sous-titres', rtf: 'Croisillé', detx: 'Cappella' };

/** "{type} · {HH:MM}": the extension in capitals, else the kind's name. */
export function historyTypeLine(e: HistoryEntry): string {
	const name = baseName(e.path);
	const dot = name.lastIndexOf('.');
	const type = dot > 0 ? name.slice(dot + 1).toUpperCase() : (KIND_NAMES[e.kind] ?? e.kind);
	const d = new Date(e.at);
	return `${type} · ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}
