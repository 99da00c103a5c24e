// Editing ports: how a band reads and edits one language scope of the project (the source or an
// adaptation version). The scope port guards read-only bands, foreign ids and locked tracks; the
// role-focus port wraps one to show it by role and allows only cue replacements; the compare port
// puts the source and a version side by side with one numbering of tracks.
import { AdaptationError } from '../document/errors';
import type { BandCommand, BandTarget } from '../document/bandCommand';
import { mergeCheck, type MergeCheck } from '../document/segments';
import type { Phrase, Track } from '../document/types';

export interface BandData {
	tracks: Track[];
	phrases: Phrase[];
}

export interface EditingPort {
	scope: BandTarget;
	read(): BandData;
	readonly readOnly: boolean;
	isCueLocked(id: string): boolean;
	mergeEligibility(ids: readonly string[]): MergeCheck;
	selectedIds(): Set<string>;
	select(ids: readonly string[]): void;
	/** Calls back after every change of the selection, whoever made it; answers the unsubscribe. */
	onSelectionChange(listener: () => void): () => void;
	commit(command: BandCommand, options?: { label?: string }): void;
	groups?: { firstTrack: number; isSource: boolean; readOnly: boolean }[];
	minimapTrackIds?: number[];
	forCue?(id: string): EditingPort | null;
}

export interface ScopeHost {
	scope: BandTarget;
	band(): BandData;
	/** Read-only by the host's word (a viewer, a frozen version…). */
	hostReadOnly(): boolean;
	/** The role the band is focused on, or null. */
	roleFilter(): string | null;
	commit(command: BandCommand, options?: { label?: string }): void;
}

const refuse = (code: string, message: string) => new AdaptationError(code, message);
const READ_ONLY = () => refuse('READ_ONLY', 'Cette bande est en lecture seule.');
const LOCKED = () => refuse('TRACK_LOCKED', 'Une piste sélectionnée est verrouillée.');

/** Recomputes only when the inputs change (by reference). */
function memo<I extends unknown[], O>(fn: (...inputs: I) => O): (...inputs: I) => O {
	let last: I | null = null;
	let out: O;
	return (...inputs: I) => {
		if (!last || inputs.length !== last.length || inputs.some((v, i) => v !== last![i])) {
			out = fn(...inputs);
			last = inputs;
		}
		return out;
	};
}

function lockedTracks(band: BandData): Set<number> {
	return new Set(band.tracks.filter((t) => t.isLocked).map((t) => t.id));
}

/** Slice and merge ids must all be in the band and none on a locked track. */
function checkIds(band: BandData, ids: readonly string[], scopeMessage: string): void {
	const byId = new Map(band.phrases.map((p) => [p.id, p]));
	const locked = lockedTracks(band);
	for (const id of ids) {
		const p = byId.get(id);
		if (!p) throw refuse('INVALID_SCOPE', scopeMessage);
		if (locked.has(p.trackId)) throw LOCKED();
	}
}

function checkReplace(band: BandData, command: Extract<BandCommand, { kind: 'replace-cues' }>): void {
	const byId = new Map(band.phrases.map((p) => [p.id, p]));
	const locked = lockedTracks(band);
	for (const id of [...command.deleteIds, ...command.upserts.map((u) => u.id)]) {
		const old = byId.get(id);
		if (old && locked.has(old.trackId)) throw LOCKED();
	}
	if (command.upserts.some((u) => locked.has(u.trackId))) throw LOCKED();
}

function commandIds(command: BandCommand): string[] | null {
	if (command.kind === 'slice-cue') return [command.id];
	if (command.kind === 'merge-cues') return command.ids;
	return null;
}

const sameIds = (a: ReadonlySet<string>, b: ReadonlySet<string>) => a.size === b.size && [...a].every((id) => b.has(id));

export function createScopePort(host: ScopeHost): EditingPort {
	let selected = new Set<string>();
	const selectionListeners = new Set<() => void>();
	const filtered = memo((band: BandData, role: string | null): BandData =>
		role ? { tracks: band.tracks, phrases: band.phrases.filter((p) => p.roleId === role) } : band
	);
	const read = () => filtered(host.band(), host.roleFilter());
	const port: EditingPort = {
		scope: host.scope,
		read,
		get readOnly() {
			return host.scope.kind === 'source' || host.hostReadOnly();
		},
		isCueLocked(id) {
			const band = read();
			const p = band.phrases.find((x) => x.id === id);
			return !!p && lockedTracks(band).has(p.trackId);
		},
		mergeEligibility(ids) {
			const band = read();
			const byId = new Map(band.phrases.map((p) => [p.id, p]));
			const chosen: Phrase[] = [];
			for (const id of ids) {
				const p = byId.get(id);
				if (!p) return { ok: false, reason: 'Une réplique sélectionnée est introuvable.' };
				chosen.push(p);
			}
			return mergeCheck(chosen, band.phrases);
		},
		selectedIds: () => new Set(selected),
		select(ids) {
			const present = new Set(read().phrases.map((p) => p.id));
			const next = new Set(ids.filter((id) => present.has(id)));
			if (sameIds(next, selected)) return;
			selected = next;
			for (const listener of [...selectionListeners]) listener();
		},
		onSelectionChange(listener) {
			selectionListeners.add(listener);
			return () => void selectionListeners.delete(listener);
		},
		commit(command, options) {
			if (port.readOnly) throw READ_ONLY();
			const band = read();
			const ids = commandIds(command);
			if (ids) checkIds(band, ids, 'Les répliques doivent appartenir à la même langue affichée.');
			if (command.kind === 'replace-cues') checkReplace(band, command);
			host.commit(command, options);
		}
	};
	return port;
}

/** Shows a band by role; only cue replacements go through, each upsert kept on its phrase's track. */
export function createRoleFocusPort(inner: EditingPort, layout: (band: BandData) => BandData, roles: () => unknown): EditingPort {
	const laidOut = memo((band: BandData, _roles: unknown) => layout(band));
	const read = () => laidOut(inner.read(), roles());
	return {
		scope: inner.scope,
		read,
		get readOnly() {
			return inner.readOnly;
		},
		isCueLocked: (id) => inner.isCueLocked(id),
		mergeEligibility: () => ({ ok: false, reason: 'Fusion indisponible.' }),
		selectedIds: () => inner.selectedIds(),
		select: (ids) => inner.select(ids),
		onSelectionChange: (listener) => inner.onSelectionChange(listener),
		commit(command, options) {
			if (inner.readOnly) throw READ_ONLY();
			const band = inner.read();
			const ids = commandIds(command);
			if (ids) checkIds(band, ids, 'Les répliques doivent appartenir à la même langue affichée.');
			if (command.kind !== 'replace-cues') throw refuse('INVALID_COMMAND', 'Cette action doit être effectuée dans la version concernée.');
			const byId = new Map(band.phrases.map((p) => [p.id, p]));
			for (const id of command.deleteIds) {
				if (!byId.has(id)) throw refuse('INVALID_SCOPE', 'Les répliques doivent appartenir à la même langue.');
			}
			const upserts = command.upserts.map((u) => {
				const old = byId.get(u.id);
				return old ? { ...u, trackId: old.trackId } : u;
			});
			inner.commit({ ...command, upserts }, options);
		}
	};
}

/** The source and a version side by side: source tracks first, then the version's, renumbered. */
export function createComparePort(source: EditingPort, target: EditingPort): EditingPort {
	const combine = memo((s: BandData, t: BandData): BandData & { offset: number } => {
		const offset = s.tracks.length;
		return {
			offset,
			tracks: [...s.tracks.map((tr, i) => ({ ...tr, id: i })), ...t.tracks.map((tr, i) => ({ ...tr, id: offset + i }))],
			phrases: [
				...s.phrases.map((p) => ({ ...p, trackId: s.tracks.findIndex((tr) => tr.id === p.trackId) })),
				...t.phrases.map((p) => ({ ...p, trackId: offset + t.tracks.findIndex((tr) => tr.id === p.trackId) }))
			]
		};
	});
	const read = () => combine(source.read(), target.read());
	const sideOf = (id: string) => (source.read().phrases.some((p) => p.id === id) ? source : target);
	return {
		scope: target.scope,
		read,
		get readOnly() {
			return target.readOnly;
		},
		isCueLocked: (id) => sideOf(id).isCueLocked(id),
		mergeEligibility: (ids) => (ids.length ? sideOf(ids[0]).mergeEligibility(ids) : target.mergeEligibility(ids)),
		selectedIds: () => new Set([...source.selectedIds(), ...target.selectedIds()]),
		select(ids) {
			if (!ids.length) {
				source.select([]);
				target.select([]);
				return;
			}
			sideOf(ids[0]).select(ids);
		},
		onSelectionChange(listener) {
			const offSource = source.onSelectionChange(listener);
			const offTarget = target.onSelectionChange(listener);
			return () => {
				offSource();
				offTarget();
			};
		},
		commit(command, options) {
			if (command.kind !== 'replace-cues') return target.commit(command, options);
			const { offset } = read();
			const t = target.read();
			const upserts = command.upserts.map((u) => {
				const local = u.trackId - offset;
				if (local < 0 || local >= t.tracks.length) throw refuse('INVALID_TRACK', 'Choisissez une piste de la même langue.');
				return { ...u, trackId: t.tracks[local].id };
			});
			target.commit({ ...command, upserts }, options);
		},
		get minimapTrackIds() {
			const { offset } = read();
			return target.read().tracks.map((_, i) => offset + i);
		},
		get groups() {
			return [
				{ firstTrack: 0, isSource: true, readOnly: true },
				{ firstTrack: read().offset, isSource: false, readOnly: target.readOnly }
			];
		}
	};
}

export type ReviewState = 'source-changed' | 'validated' | 'draft' | 'empty';

/**
 * The next cue to review walking in direction d: from the selected cue's neighbour (ending with
 * it), or from the cue starting nearest the playhead; the first one not validated, or null.
 */
export function nextCueToReview(
	cues: readonly { id: string; startTime: number }[],
	review: (id: string) => ReviewState,
	direction: 1 | -1,
	selectedId: string | null,
	playhead: number
): string | null {
	const sorted = [...cues].sort((a, b) => a.startTime - b.startTime);
	const n = sorted.length;
	if (!n) return null;
	let start: number;
	const sel = selectedId ? sorted.findIndex((c) => c.id === selectedId) : -1;
	if (sel >= 0) start = (sel + direction + n) % n;
	else {
		start = 0;
		for (let i = 1; i < n; i++) if (Math.abs(sorted[i].startTime - playhead) < Math.abs(sorted[start].startTime - playhead)) start = i;
	}
	for (let k = 0; k < n; k++) {
		const cue = sorted[(((start + direction * k) % n) + n) % n];
		if (review(cue.id) !== 'validated') return cue.id;
	}
	return null;
}
