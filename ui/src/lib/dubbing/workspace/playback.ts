// What showing the workspace does to playback: the native player mixes the takes over the
// listening base, or, without the native engine, the takes preview player follows the shared
// video; the project's active mix becomes the listening base chosen for dubbing.
import { get, toStore, type Readable } from 'svelte/store';
import type { AudioMix, ProjectDocument } from '../../document/types';
import { defaultEmbeddedTrack, takesMix } from '../../playback/projectPlan';
import type { DubbingEngine, DubbingStateView } from './engine';
import { silencedTakes, TakePreviewPlayer } from './takePreviewPlayer';

/** The ready stem of the project without voices (instrumental or centre cut), if any. */
export function voicelessStem(doc: ProjectDocument): { id: string } | null {
	return (
		(doc.audio?.stems ?? []).find(
			(s) => (s.kind === 'instrumental' || s.kind === 'center-cut') && s.status === 'ready' && typeof s.filePath === 'string' && s.filePath !== ''
		) ?? null
	);
}

export const shownMixBase = (doc: ProjectDocument): 'me' | 'vo' => doc.dubbing?.mixBase ?? (voicelessStem(doc) ? 'me' : 'vo');

/** The active mix the workspace wants, or null when the current one is already right. */
function listeningBaseMix(doc: ProjectDocument): AudioMix | null {
	const stem = voicelessStem(doc);
	const current = doc.audio?.activeMix;
	if (doc.dubbing?.mixBase === 'me' && stem) {
		const e = current?.entries ?? [];
		const same = e.length === 1 && e[0].source.kind === 'stem' && e[0].source.stemId === stem.id && e[0].gain === 1 && !e[0].roleMask;
		return same ? null : { entries: [{ source: { kind: 'stem', stemId: stem.id }, gain: 1 }] };
	}
	const entries = current?.entries ?? [];
	if (entries.length === 0) return null;
	const embedded = defaultEmbeddedTrack(doc);
	const only = entries.length === 1 ? entries[0].source : null;
	if (only?.kind === 'embedded' && embedded && only.audioIndex === embedded.audioIndex) return null;
	return { entries: [] };
}

/** The timeline window a running take records over, or null. */
function recordingWindow(
	state: Pick<DubbingStateView, 'isRecording' | 'recordingPhraseId'>,
	doc: ProjectDocument,
	rolls: { pre: number; post: number }
): { start: number; end: number } | null {
	if (!state.isRecording) return null;
	if (!state.recordingPhraseId) return { start: 0, end: Number.POSITIVE_INFINITY };
	const p = doc.phrases.find((x) => x.id === state.recordingPhraseId);
	return p ? { start: Math.max(0, p.startTime - rolls.pre), end: p.endTime + rolls.post } : null;
}

export interface PlaybackDeps {
	engine: () => DubbingEngine;
	project: Readable<ProjectDocument | null>;
	video: Readable<HTMLVideoElement | null>;
	native: Readable<{ active: boolean }>;
	setDubbingFlag(on: boolean): void;
	/** The muted takes and the recorded window, for the native player's mix. */
	setNativeTakesContext(ctx: { mutedTakeIds: readonly string[]; recording: { start: number; end: number } | null }): void;
	rolls(): { pre: number; post: number };
	setMix(mix: AudioMix): void;
}

/**
 * Runs while the workspace is shown; the answer undoes it. The preview player exists only while
 * the native engine is off and is disposed with the workspace.
 */
export function showDubbingPlayback(deps: PlaybackDeps): () => void {
	const engine = deps.engine();
	let player: TakePreviewPlayer | null = null;
	let creating = false;
	let closed = false;
	let sentContext = '';
	deps.setDubbingFlag(true);

	function apply(): void {
		const doc = get(deps.project);
		if (doc) {
			const mix = listeningBaseMix(doc);
			if (mix) deps.setMix(mix);
			const s = get(engine.state);
			const ctx = { mutedTakeIds: s.mutedTakeIds, recording: recordingWindow(s, doc, deps.rolls()) };
			const text = JSON.stringify(ctx);
			if (text !== sentContext) {
				sentContext = text;
				deps.setNativeTakesContext(ctx);
			}
		}
		if (get(deps.native).active || !doc) {
			player?.dispose();
			player = null;
			return;
		}
		const state = get(engine.state);
		const plan = takesMix(doc);
		for (const t of plan.takes) engine.ensureTakeDecoded(t.id, t.filePath);
		if (!player) {
			if (creating) return;
			creating = true;
			engine.audioContext().then(
				(ctx) => {
					creating = false;
					if (closed || !ctx || player) return;
					player = new TakePreviewPlayer(ctx, (id) => engine.takeBuffer(id));
					apply();
				},
				(err: unknown) => {
					creating = false;
					console.warn('[dubbing] écoute des prises indisponible :', err);
				}
			);
			return;
		}
		player.setPlan(plan);
		player.setMutedTakeIds(silencedTakes(doc.dubbing?.takes ?? [], state.mutedTakeIds, recordingWindow(state, doc, deps.rolls())));
		const video = get(deps.video);
		if (video) player.attach(video);
		else player.detach();
	}

	const stops = [deps.project, deps.video, deps.native, engine.state].map((s) => (s as Readable<unknown>).subscribe(() => apply()));
	stops.push(toStore(() => engine.takeCache.revision).subscribe(() => player?.refresh()));
	return () => {
		closed = true;
		for (const s of stops) s();
		player?.dispose();
		player = null;
		deps.setNativeTakesContext({ mutedTakeIds: [], recording: null });
		deps.setDubbingFlag(false);
	};
}
