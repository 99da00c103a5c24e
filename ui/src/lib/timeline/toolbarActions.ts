// The toolbar's actions on the source text (no editing port): each goes through the project
// store's operations.
import { get } from 'svelte/store';
import { bandSelection } from '$lib/band/selection';
import {
	activeLoop,
	addBookmark,
	addLoopAtPlayhead,
	addPhraseAtPlayhead,
	copyPhrase,
	cutPhrase,
	deletePhrase,
	deletePhrasesBookmarksAndLoops,
	formatProjectTimecode,
	getProject,
	inlineEditTrigger,
	pastePhrase,
	playheadTime,
	readOnly,
	selectedPhrase,
	slicePhrase,
	togglePhraseStyle
} from '$lib/state/projectStore';
import { showNotice } from '$lib/shell/notices';
import { lockNoticeText, timelinePorts } from './ports';
import { sharedVideo } from '../playback/sharedVideoFace';
import { loopToggleAction } from './toolbarModel';

const t = () => get(playheadTime);

function heldBy(ids: readonly string[]) {
	for (const id of ids) {
		const h = timelinePorts.locks.heldByOther(id);
		if (h) return h;
	}
	return null;
}

function withSelected(fn: (id: string) => void): void {
	const p = get(selectedPhrase);
	if (!p) return;
	const h = heldBy([p.id]);
	if (h) return void showNotice(lockNoticeText(h), 'info');
	fn(p.id);
}

export const toolbarActions = {
	addPhrase: () => void addPhraseAtPlayhead(),
	copyPhrase: () => withSelected((id) => copyPhrase(id)),
	pastePhrase: () => void pastePhrase(t(), get(selectedPhrase)?.trackId),
	cutPhrase: () => withSelected((id) => cutPhrase(id)),
	deletePhrase: () => withSelected((id) => deletePhrase(id)),
	editPhrase: () => withSelected((id) => inlineEditTrigger.set(id)),
	toggleStyle: (key: 'isBold' | 'isItalic' | 'hasUnderline') => withSelected((id) => togglePhraseStyle(id, key)),
	/** Cuts the selected phrase at the playhead when the playhead is strictly inside it. */
	canDivide(): boolean {
		const p = get(selectedPhrase);
		const now = t();
		return !!p && p.startTime < now && now < p.endTime;
	},
	dividePhrase: () => withSelected((id) => void slicePhrase(id, t())),
	addBookmark: () => {
		const time = t();
		addBookmark({ timecode: time, timecodeString: formatProjectTimecode(time), label: '' });
	},
	toggleLoop(): void {
		const action = loopToggleAction(get(activeLoop), getProject()?.loops ?? [], t(), readOnly());
		if (action.kind === 'stop') activeLoop.set(null);
		else if (action.kind === 'activate') startLoop(action.loop);
		else if (action.kind === 'create') {
			const created = addLoopAtPlayhead();
			if (created) startLoop(created);
		}
	},
	/** Deletes the marquee selection (phrases, bookmarks and loops) unless a collaborator edits one. */
	deleteSelection(): void {
		const s = get(bandSelection);
		const h = heldBy([...s.phraseIds]);
		if (h) return void showNotice(lockNoticeText(h), 'info');
		if (deletePhrasesBookmarksAndLoops([...s.phraseIds], [...s.bookmarkIds], [...s.loopIds])) bandSelection.clear();
	}
};

function startLoop(loop: { startTime: number } & Parameters<typeof activeLoop.set>[0]): void {
	activeLoop.set(loop);
	if (!loop) return;
	sharedVideo.seek(loop.startTime);
	playheadTime.set(loop.startTime);
}
