// The project's sound: stems, the active mix, the master and the separation
// jobs. Removing stems deletes their files and lets a cloud project's media follow.
import { deepCopy } from '../document/clone';
import { invoke } from '../ipc';
import type { AudioMix, AudioStem, MixEntry, ProjectDocument, RoleMask } from '../document/types';
import { getProject } from './project';
import { clamp, kickIfCloud, write } from './settingsWrite';

export function withAudio(doc: ProjectDocument, changes: Partial<ProjectDocument['audio']>): ProjectDocument {
	return { ...doc, audio: { ...doc.audio, ...changes } };
}

export function updateAudioStem(stemId: string, changes: Partial<AudioStem>): boolean {
	return write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const stem = stems.find((s) => s.id === stemId);
			if (!stem) return null;
			return withAudio(doc, { stems: stems.map((s) => (s === stem ? { ...s, ...deepCopy(changes ?? {}) } : s)) });
		},
		{ dirty: true, stamp: true }
	);
}

function stemOf(doc: ProjectDocument, entry: MixEntry | undefined): AudioStem | undefined {
	if (!entry || entry.source?.kind !== 'stem') return undefined;
	const id = entry.source.stemId;
	return (doc.audio?.stems ?? []).find((s) => s.id === id);
}

function isTwoStemMix(doc: ProjectDocument, mix: AudioMix | undefined): boolean {
	return !!mix && Array.isArray(mix.entries) && mix.entries.length === 2 && mix.entries.every((e) => e.source?.kind === 'stem') && !!stemOf(doc, mix.entries[0]) && !!stemOf(doc, mix.entries[1]);
}

export function updateAudioMix(mix: AudioMix): boolean {
	return write(
		(doc) => {
			const next = deepCopy(mix);
			const prev = doc.audio?.activeMix;
			let lastRoleMask: RoleMask | undefined;
			if (isTwoStemMix(doc, next) && next.entries[1].roleMask) lastRoleMask = next.entries[1].roleMask;
			else if (prev?.entries?.[1]?.roleMask) lastRoleMask = prev.entries[1].roleMask;
			else lastRoleMask = doc.audio?.lastRoleMask;
			const audio = { ...doc.audio, activeMix: next };
			if (lastRoleMask) audio.lastRoleMask = deepCopy(lastRoleMask);
			return { ...doc, audio };
		},
		{ dirty: true, stamp: true }
	);
}

export function updateAudioMaster(changes: { gain?: number; muted?: boolean }): boolean {
	return write(
		(doc) => {
			const audio = { ...doc.audio };
			if (typeof changes?.gain === 'number' && Number.isFinite(changes.gain)) audio.masterGain = clamp(changes.gain, 0, 2);
			if (typeof changes?.muted === 'boolean') audio.masterMuted = changes.muted;
			return { ...doc, audio };
		},
		{ dirty: true, stamp: true }
	);
}

/** A stem whose file is there to play. */
export function ready(s: AudioStem | undefined): s is AudioStem {
	return !!s && s.status === 'ready' && typeof s.filePath === 'string' && s.filePath !== '';
}

function mixSignature(doc: ProjectDocument, mix: AudioMix): string {
	return JSON.stringify(
		(mix.entries ?? []).map((e) => {
			const s = stemOf(doc, e);
			return [
				s?.kind ?? e.source?.kind,
				s?.sourceId ?? null,
				Math.round((e.gain ?? 1) * 1000) / 1000,
				e.roleMask ? [...(e.roleMask.mutedRoleIds ?? [])].sort() : null,
				e.roleMask?.overlap ?? null
			];
		})
	);
}

/** The active mix once some stems are gone. */
function mixAfterRemoval(before: ProjectDocument, after: ProjectDocument, removed: ReadonlySet<string>): AudioMix {
	const mix = before.audio?.activeMix ?? { entries: [] };
	const entries = mix.entries ?? [];
	const s0 = stemOf(before, entries[0]);
	const s1 = stemOf(before, entries[1]);
	const roleMaskedPair =
		entries.length === 2 && s0?.kind === 'instrumental' && s1?.kind === 'voice' && !!entries[1].roleMask;
	if (roleMaskedPair) {
		const stems = after.audio?.stems ?? [];
		for (const voice of stems) {
			if (voice.kind !== 'voice' || !ready(voice)) continue;
			const inst = stems.find((s) => s.kind === 'instrumental' && s.sourceId === voice.sourceId && ready(s));
			if (!inst) continue;
			const rebuilt: AudioMix = {
				entries: [
					{ source: { kind: 'stem', stemId: inst.id }, gain: 1 },
					{ source: { kind: 'stem', stemId: voice.id }, gain: 1, roleMask: deepCopy(entries[1].roleMask!) }
				]
			};
			const unchanged = mixSignature(before, mix) === mixSignature(after, rebuilt) && !entries.some((e) => e.source?.kind === 'stem' && removed.has(e.source.stemId));
			return unchanged ? mix : rebuilt;
		}
		return { entries: [] };
	}
	const usesRemoved = entries.some((e) => e.source?.kind === 'stem' && removed.has(e.source.stemId));
	return usesRemoved ? { entries: [] } : mix;
}

function deleteStemFiles(projectId: string, stemIds: readonly string[]): void {
	for (const stemId of stemIds) {
		invoke('delete_stem_file', { projectId, stemId }).catch(() => {
			// The file may be gone already; the stem is out of the project either way.
		});
	}
}

export interface RemoveStemsOptions {
	except?: readonly string[];
	keepMix?: boolean;
	skipCloudKick?: boolean;
}

export function removeSeparatedStemsForSource(sourceId: string, options: RemoveStemsOptions = {}): boolean {
	const keep = new Set(['original', ...(options.except ?? [])]);
	let removed: string[] = [];
	const done = write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const gone = stems.filter((s) => s.sourceId === sourceId && !keep.has(s.kind));
			if (gone.length === 0) return null;
			removed = gone.map((s) => s.id);
			const ids = new Set(removed);
			const after = withAudio(doc, { stems: stems.filter((s) => !ids.has(s.id)) });
			if (options.keepMix) return after;
			return withAudio(after, { activeMix: mixAfterRemoval(doc, after, ids) });
		},
		{ dirty: true, stamp: true }
	);
	if (!done) return false;
	const doc = getProject();
	if (doc) deleteStemFiles(doc.metadata.id, removed);
	if (!options.skipCloudKick) kickIfCloud(doc);
	return true;
}

export function removeAudioStem(stemId: string): boolean {
	const done = write(
		(doc) => {
			const stems = doc.audio?.stems ?? [];
			const stem = stems.find((s) => s.id === stemId);
			if (!stem || stem.kind === 'original') return null;
			return withAudio(doc, { stems: stems.filter((s) => s !== stem) });
		},
		{ dirty: true, stamp: true }
	);
	if (!done) return false;
	const doc = getProject();
	if (doc) deleteStemFiles(doc.metadata.id, [stemId]);
	kickIfCloud(doc);
	return true;
}

export function setSeparationJob(projectId: string, sourceId: string, jobId: string, progress: number): boolean {
	return write(
		(doc) => {
			if (doc.metadata.id !== projectId) return null;
			const jobs = doc.audio?.jobs ?? [];
			const job = {
				id: jobId,
				sourceId,
				kind: 'voice-separation',
				status: 'running',
				progress: clamp(Number.isFinite(progress) ? progress : 0, 0, 1)
			};
			const exists = jobs.some((j) => j.id === jobId);
			return withAudio(doc, { jobs: exists ? jobs.map((j) => (j.id === jobId ? job : j)) : [...jobs, job] });
		},
		{ dirty: false, stamp: false }
	);
}

export function clearSeparationJob(jobId: string): boolean {
	return write(
		(doc) => {
			const jobs = doc.audio?.jobs ?? [];
			return jobs.some((j) => j.id === jobId) ? withAudio(doc, { jobs: jobs.filter((j) => j.id !== jobId) }) : null;
		},
		{ dirty: false, stamp: false }
	);
}
