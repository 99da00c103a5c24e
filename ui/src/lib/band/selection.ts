// The band's multi-selection (phrases, bookmarks and loops picked together) and the single
// selected bookmark. Both are emptied when the editor shows another project; ids that leave the
// project are dropped from the multi-selection.
import { get, writable, type Readable } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { currentProject } from '../state/project';
import { registerProjectReset } from '../state/projectResets';

export interface BandSelection {
	phraseIds: ReadonlySet<string>;
	bookmarkIds: ReadonlySet<string>;
	loopIds: ReadonlySet<string>;
}

const empty = (): BandSelection => ({ phraseIds: new Set(), bookmarkIds: new Set(), loopIds: new Set() });

const selection = writable<BandSelection>(empty());
export const selectedBookmarkId = writable<string | null>(null);

export const bandSelection: Readable<BandSelection> & {
	set(next: Partial<{ phraseIds: Iterable<string>; bookmarkIds: Iterable<string>; loopIds: Iterable<string> }>): void;
	clear(): void;
	isEmpty(): boolean;
} = {
	subscribe: selection.subscribe,
	set(next) {
		selection.set({
			phraseIds: new Set(next.phraseIds ?? []),
			bookmarkIds: new Set(next.bookmarkIds ?? []),
			loopIds: new Set(next.loopIds ?? [])
		});
	},
	clear() {
		selection.set(empty());
	},
	isEmpty() {
		const s = get(selection);
		return s.phraseIds.size + s.bookmarkIds.size + s.loopIds.size === 0;
	}
};

// Another project shown (or the editor closed) starts with nothing selected, even where it has
// phrases of the same ids (a copy of the project).
registerProjectReset(() => {
	bandSelection.clear();
	selectedBookmarkId.set(null);
});

// The band, the list and the inspector show one selection: a phrase selected outside the
// multi-selection (a phrase just created, the next one, a phrase picked elsewhere) ends it.
let selectedId: string | null = null;

currentProject.subscribe((doc) => {
	if (!doc) return;
	const s = get(selection);
	const nextSelected = doc.timeline?.selectedPhraseId ?? null;
	const changed = nextSelected !== selectedId;
	selectedId = nextSelected;
	if (s.phraseIds.size + s.bookmarkIds.size + s.loopIds.size === 0) return;
	if (changed && nextSelected !== null && !s.phraseIds.has(nextSelected)) bandSelection.clear();
	else keepPresent(s, doc);
	const bm = get(selectedBookmarkId);
	if (bm && !(doc.bookmarks ?? []).some((b) => b.id === bm)) selectedBookmarkId.set(null);
});

function keepPresent(s: BandSelection, doc: ProjectDocument): void {
	const keep = (ids: ReadonlySet<string>, list: { id: string }[] | undefined) => {
		const present = new Set((list ?? []).map((x) => x.id));
		return [...ids].filter((x) => present.has(x));
	};
	const next = { phraseIds: keep(s.phraseIds, doc.phrases), bookmarkIds: keep(s.bookmarkIds, doc.bookmarks), loopIds: keep(s.loopIds, doc.loops) };
	if (next.phraseIds.length !== s.phraseIds.size || next.bookmarkIds.length !== s.bookmarkIds.size || next.loopIds.length !== s.loopIds.size) {
		bandSelection.set(next);
	}
}
