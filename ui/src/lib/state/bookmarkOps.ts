// Edits of the bookmarks.
import { deepCopy } from '../document/clone';
import { newId } from '../document/ids';
import { timecodeWriter } from '../document/timecode';
import type { Bookmark } from '../document/types';
import { edit } from './project';

// Times that are not finite numbers would be written as null and refused when the file is read again.
function finiteTime(t: unknown): t is number {
	return typeof t === 'number' && Number.isFinite(t) && t >= 0;
}

export function validSpan(start: unknown, end: unknown): boolean {
	return finiteTime(start) && finiteTime(end) && end > start;
}

export function addBookmark(bookmark: Omit<Bookmark, 'id'> & { id?: string }): Bookmark | null {
	let added: Bookmark | null = null;
	edit('Repère ajouté', (doc) => {
		if (!bookmark || !finiteTime(bookmark.timecode)) return null;
		const { id: _id, ...rest } = deepCopy(bookmark);
		const b = { id: newId(), ...rest } as Bookmark;
		if (typeof b.timecode === 'number') b.timecodeString = timecodeWriter(doc)(b.timecode);
		added = b;
		return { ...doc, bookmarks: [...doc.bookmarks, b] };
	});
	return added;
}

export function updateBookmark(id: string, changes: Partial<Bookmark>): boolean {
	return edit('Repère modifié', (doc) => {
		const b = doc.bookmarks.find((x) => x.id === id);
		if (!b || !changes) return null;
		const c = deepCopy(changes);
		delete c.id;
		const next: Bookmark = { ...b, ...c };
		if (!finiteTime(next.timecode)) return null;
		next.timecodeString = timecodeWriter(doc)(next.timecode);
		if (JSON.stringify(next) === JSON.stringify(b)) return null;
		return { ...doc, bookmarks: doc.bookmarks.map((x) => (x === b ? next : x)) };
	});
}

export function deleteBookmark(id: string): boolean {
	return edit('Repère supprimé', (doc) =>
		doc.bookmarks.some((b) => b.id === id) ? { ...doc, bookmarks: doc.bookmarks.filter((b) => b.id !== id) } : null
	);
}

export function deleteBookmarks(ids: readonly string[]): boolean {
	const set = new Set(ids ?? []);
	if (set.size === 0) return false;
	return edit('Repères supprimés', (doc) =>
		doc.bookmarks.some((b) => set.has(b.id)) ? { ...doc, bookmarks: doc.bookmarks.filter((b) => !set.has(b.id)) } : null
	);
}
