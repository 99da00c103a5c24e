// Edits of the tracks and of which track holds a phrase.
import { distributeTracks, type DistributionResult } from '../document/trackDistribution';
import { defaultTrack, defaultTrackName, DEFAULT_TOTAL_DURATION, MAX_TRACKS } from '../document/template';
import type { Phrase, ProjectDocument, Role, Track } from '../document/types';
import { edit, getProject } from './project';

export interface CoalesceOption {
	coalesce?: boolean;
}

export function totalDuration(doc: ProjectDocument): number {
	const t = doc.timeline?.totalDuration;
	return typeof t === 'number' && Number.isFinite(t) ? t : DEFAULT_TOTAL_DURATION;
}

export function withTracks(doc: ProjectDocument, tracks: Track[], phrases: Phrase[] = doc.phrases): ProjectDocument {
	return { ...doc, phrases, timeline: { ...doc.timeline, tracks } };
}

function mapTrack(doc: ProjectDocument, id: number, fn: (t: Track) => Track | null): ProjectDocument | null {
	const t = doc.timeline.tracks.find((x) => x.id === id);
	if (!t) return null;
	const next = fn(t);
	if (!next || next === t) return null;
	return withTracks(doc, doc.timeline.tracks.map((x) => (x === t ? next : x)));
}

function roleExists(doc: ProjectDocument, id: string | undefined | null): id is string {
	return !!id && doc.roles.some((r) => r.id === id);
}

function unbound(t: Track): Track {
	const { roleId: _r, nameIsCustom: _n, colorIsCustom: _c, ...rest } = t;
	return rest as Track;
}

/**
 * A track whose role is deleted keeps the role's name as a name of its own: without the mark,
 * reading the file again would take the name for a leftover of a role and reset it as soon as
 * another role bears that name.
 */
export function orphaned(t: Track): Track {
	return { ...unbound(t), nameIsCustom: true };
}

function boundTo(t: Track, role: Role): Track {
	const { nameIsCustom: _n, colorIsCustom: _c, ...rest } = t;
	return { ...rest, roleId: role.id, name: role.name, color: role.color } as Track;
}

// ---------------------------------------------------------------- tracks

export function addTrack(): boolean {
	return edit('Piste ajoutée', (doc) => {
		const n = doc.timeline.tracks.length;
		if (n >= MAX_TRACKS) return null;
		return withTracks(doc, [...doc.timeline.tracks, defaultTrack(n)]);
	});
}

export function renameTrack(index: number, name: string): boolean {
	const trimmed = typeof name === 'string' ? name.trim() : '';
	if (!trimmed) return false;
	return edit('Piste renommée', (doc) =>
		mapTrack(doc, index, (t) => (t.name === trimmed && t.nameIsCustom ? null : { ...t, name: trimmed, nameIsCustom: true }))
	);
}

export function setTrackColor(trackId: number, color: string, options: CoalesceOption = {}): boolean {
	return edit(
		'Couleur de piste changée',
		(doc) => mapTrack(doc, trackId, (t) => (t.color === color && t.colorIsCustom ? null : { ...t, color, colorIsCustom: true })),
		{ coalesce: options.coalesce, coalesceKey: `track-color-${trackId}` }
	);
}

export function assignRoleToTrack(trackId: number, roleId: string): boolean {
	return edit('Rôle assigné à la piste', (doc) => {
		const role = doc.roles.find((r) => r.id === roleId);
		if (!role) return null;
		return mapTrack(doc, trackId, (t) =>
			t.roleId === role.id && t.name === role.name && t.color === role.color && !t.nameIsCustom && !t.colorIsCustom
				? null
				: boundTo(t, role)
		);
	});
}

export function resetTrackRolePreset(trackId: number): boolean {
	return edit('Piste réinitialisée', (doc) =>
		mapTrack(doc, trackId, (t) => {
			if (t.roleId === undefined && t.color === undefined && !t.colorIsCustom) return null;
			const { roleId: _r, color: _c, colorIsCustom: _cc, ...rest } = t;
			return { ...rest, nameIsCustom: true } as Track;
		})
	);
}

export function applyTrackRoleToAllCues(trackId: number): boolean {
	return edit('Rôle appliqué aux répliques de la piste', (doc) => {
		const t = doc.timeline.tracks.find((x) => x.id === trackId);
		if (!t || !roleExists(doc, t.roleId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (p.trackId !== trackId || p.roleId === t.roleId) return p;
			changed = true;
			return { ...p, roleId: t.roleId };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export type RemoveTrackResult = { ok: true } | { ok: false; reason: 'minimum' } | { ok: false; reason: 'needsConfirmation'; count: number };

function withoutTrack(doc: ProjectDocument, index: number): ProjectDocument {
	const tracks = doc.timeline.tracks.filter((_, i) => i !== index).map((t, i) => (t.id === i ? t : { ...t, id: i }));
	const phrases = doc.phrases.map((p) => (p.trackId > index ? { ...p, trackId: p.trackId - 1 } : p));
	return withTracks(doc, tracks, phrases);
}

export function removeTrack(index: number): RemoveTrackResult {
	const doc = getProject();
	if (!doc) return { ok: false, reason: 'minimum' };
	const n = doc.timeline.tracks.length;
	if (n <= 1 || !Number.isInteger(index) || index < 0 || index >= n) return { ok: false, reason: 'minimum' };
	const count = doc.phrases.filter((p) => p.trackId === index).length;
	if (count > 0) return { ok: false, reason: 'needsConfirmation', count };
	edit('Piste supprimée', (d) => withoutTrack(d, index));
	return { ok: true };
}

export function moveTrackPhrasesTo(fromId: number, toId: number): boolean {
	return edit('Répliques déplacées vers une piste', (doc) => {
		if (fromId === toId || !doc.timeline.tracks.some((t) => t.id === toId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (p.trackId !== fromId) return p;
			changed = true;
			return { ...p, trackId: toId };
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function removeTrackAfterMerge(fromId: number, toId: number): RemoveTrackResult {
	const doc = getProject();
	if (!doc || fromId === toId || !doc.timeline.tracks.some((t) => t.id === toId)) return { ok: false, reason: 'minimum' };
	moveTrackPhrasesTo(fromId, toId);
	return removeTrack(fromId);
}

export function reorderTracks(orderedIds: readonly number[]): boolean {
	const doc = getProject();
	if (!doc) return false;
	const current = doc.timeline.tracks;
	const ids = [...(orderedIds ?? [])];
	const isPermutation =
		ids.length === current.length &&
		new Set(ids).size === ids.length &&
		ids.every((id) => current.some((t) => t.id === id));
	if (!isPermutation) {
		console.warn('[reorderTracks] orderedIds length mismatch; aborting');
		return false;
	}
	return edit('Ordre des pistes modifié', (d) => {
		if (ids.every((id, i) => id === i)) return null;
		const newIndex = new Map(ids.map((oldId, i) => [oldId, i]));
		const tracks = ids.map((oldId, i) => ({ ...d.timeline.tracks.find((t) => t.id === oldId)!, id: i }));
		const phrases = d.phrases.map((p) => {
			const to = newIndex.get(p.trackId);
			return to === undefined || to === p.trackId ? p : { ...p, trackId: to };
		});
		return withTracks(d, tracks, phrases);
	});
}

function moveToTrack(doc: ProjectDocument, p: Phrase, trackId: number): Phrase {
	const t = doc.timeline.tracks.find((x) => x.id === trackId);
	const role = t && roleExists(doc, t.roleId) ? t.roleId : p.roleId;
	const next: Phrase = { ...p, trackId };
	if (role !== undefined) next.roleId = role;
	return next;
}

export function assignPhraseToTrack(phraseId: string, trackId: number): boolean {
	return edit('Réplique changée de piste', (doc) => {
		const p = doc.phrases.find((x) => x.id === phraseId);
		if (!p || p.trackId === trackId || !doc.timeline.tracks.some((t) => t.id === trackId)) return null;
		return { ...doc, phrases: doc.phrases.map((x) => (x === p ? moveToTrack(doc, x, trackId) : x)) };
	});
}

export function movePhraseTrack(phraseId: string, step: number): boolean {
	const doc = getProject();
	const p = doc?.phrases.find((x) => x.id === phraseId);
	if (!doc || !p) return false;
	const to = p.trackId + step;
	if (!doc.timeline.tracks.some((t) => t.id === to)) return false;
	return assignPhraseToTrack(phraseId, to);
}

export function moveSelectedPhrasesTrack(phraseIds: readonly string[], step: number): boolean {
	const set = new Set(phraseIds ?? []);
	return edit('Plusieurs répliques changées de piste', (doc) => {
		const listed = doc.phrases.filter((p) => set.has(p.id));
		if (listed.length === 0 || step === 0) return null;
		const n = doc.timeline.tracks.length;
		if (listed.some((p) => p.trackId + step < 0 || p.trackId + step >= n)) return null;
		return { ...doc, phrases: doc.phrases.map((p) => (set.has(p.id) ? moveToTrack(doc, p, p.trackId + step) : p)) };
	});
}

export function assignPhrasesToTrack(phraseIds: readonly string[], trackId: number): boolean {
	const set = new Set(phraseIds ?? []);
	return edit('Plusieurs répliques changées de piste', (doc) => {
		if (!doc.timeline.tracks.some((t) => t.id === trackId)) return null;
		let changed = false;
		const phrases = doc.phrases.map((p) => {
			if (!set.has(p.id) || p.trackId === trackId) return p;
			changed = true;
			return moveToTrack(doc, p, trackId);
		});
		return changed ? { ...doc, phrases } : null;
	});
}

export function applyTrackDistribution(scope: ReadonlySet<string> | readonly string[] | null | undefined, conversationGap?: number): DistributionResult | null {
	const doc = getProject();
	if (!doc) return null;
	const result = distributeTracks({
		phrases: doc.phrases,
		tracks: doc.timeline.tracks,
		scope: scope ? new Set(scope) : undefined,
		conversationGap
	});
	if (result.moves.length === 0 && result.addedTracks <= 0 && result.bindings.size === 0) return null;
	edit('Répartition des répliques optimisée', (d) => {
		let tracks = [...d.timeline.tracks];
		while (tracks.length < result.trackCount) tracks.push(defaultTrack(tracks.length));
		for (const [index, roleId] of result.bindings) {
			const t = tracks[index];
			if (!t) continue;
			const role = roleId ? d.roles.find((r) => r.id === roleId) : undefined;
			if (role) tracks[index] = boundTo(t, role);
			else {
				const name = t.roleId !== undefined && !t.nameIsCustom ? defaultTrackName(index) : t.name;
				const { roleId: _r, color: _c, nameIsCustom: _n, colorIsCustom: _cc, ...rest } = t;
				tracks[index] = { ...rest, name } as Track;
			}
		}
		const to = new Map(result.moves.map((m) => [m.id, m.to]));
		const phrases = d.phrases.map((p) => (to.has(p.id) ? { ...p, trackId: to.get(p.id)! } : p));
		tracks = tracks.map((t, i) => (t.id === i ? t : { ...t, id: i }));
		return withTracks(d, tracks, phrases);
	});
	return result;
}
