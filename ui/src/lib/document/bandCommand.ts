// Band commands: the edits a band makes to the source text or to one
// adaptation version, applied to a project and returning the new project.
// The cues of a version follow its phrases.
import { deepCopy } from './clone';
import { sameContent } from './equal';
import { AdaptationError } from './errors';
import { phraseFingerprint } from './fingerprint';
import { cutIntoTwo, segmentOffsetOfTextIndex, sliceSegments, withTimecodes } from './phrase';
import { formattingSummary, mergeCheck, mergePhrases } from './segments';
import { timecodeWriter } from './timecode';
import type { AdaptationVersion, Cue, Phrase, ProjectDocument, Track } from './types';

export type BandTarget = { kind: 'source' } | { kind: 'adaptation'; versionId: string };

export type BandCommand =
	| { kind: 'replace-cues'; upserts: Phrase[]; deleteIds: string[]; sourceIdsByNewCue?: Record<string, string[]> }
	| { kind: 'replace-tracks'; phrases: Phrase[]; tracks: Track[] }
	| { kind: 'slice-cue'; id: string; time: number; textIndex: number }
	| { kind: 'merge-cues'; ids: string[] }
	| { kind: 'validate'; ids: string[]; value: boolean }
	| { kind: 'accept-source'; ids: string[] };

const invalid = (message: string) => new AdaptationError('INVALID_DOCUMENT', message);

function sortPhrases(list: Phrase[]): Phrase[] {
	return [...list].sort((a, b) => a.startTime - b.startTime || a.trackId - b.trackId || a.id.localeCompare(b.id));
}

function sourceFingerprints(doc: ProjectDocument, ids: readonly string[]): Record<string, string> {
	const byId = new Map(doc.phrases.map((p) => [p.id, p]));
	const out: Record<string, string> = {};
	for (const id of ids) {
		const p = byId.get(id);
		if (p) out[id] = phraseFingerprint(p);
	}
	return out;
}

interface TextState {
	phrases: Phrase[];
	tracks: Track[];
	cues: Record<string, Cue> | null;
}

/** For each source id, the fingerprints the cues record for it, in phrase order. */
type RecordedLinks = Map<string, string[]>;

function recordedLinks(cues: Record<string, Cue>, order: readonly Phrase[]): RecordedLinks {
	const out: RecordedLinks = new Map();
	for (const p of order) {
		const cue = cues[p.id];
		if (!cue || !Array.isArray(cue.sourceIds)) continue;
		for (const id of cue.sourceIds) {
			const fp = cue.sourceFingerprints?.[id];
			if (typeof fp !== 'string') continue;
			const list = out.get(id);
			if (list) list.push(fp);
			else out.set(id, [fp]);
		}
	}
	return out;
}

/**
 * Fingerprints a cue records for the sources it is linked to: for each
 * source, an outdated fingerprint the cue's own previous links or another
 * cue of the version hold, so a pending review stays visible; else the one
 * recorded first; else the source's current fingerprint.
 */
function linkedFingerprints(
	doc: ProjectDocument,
	sourceIds: readonly string[],
	ownPrevious: Cue | undefined,
	others: () => RecordedLinks
): Record<string, string> {
	const current = sourceFingerprints(doc, sourceIds);
	const out: Record<string, string> = {};
	for (const id of sourceIds) {
		const own = ownPrevious?.sourceIds?.includes(id) ? ownPrevious.sourceFingerprints?.[id] : undefined;
		const recorded = [...(typeof own === 'string' ? [own] : []), ...(others().get(id) ?? [])];
		const fp = recorded.find((f) => f !== current[id]) ?? recorded[0] ?? current[id];
		if (fp !== undefined) out[id] = fp;
	}
	return out;
}

/** The phrases a "replace-cues" touched: only their cues can change (the deleted ones go with their phrases). */
interface Touched {
	ids: ReadonlySet<string>;
}

/**
 * Cues after a change of the phrase list: gone ones dropped, changed ones
 * unvalidated, new ones (and existing ones given new links) linked. With
 * `touched`, the other phrases are known to be unchanged and keep their cues.
 */
function followCues(
	doc: ProjectDocument,
	before: readonly Phrase[],
	after: readonly Phrase[],
	cues: Record<string, Cue>,
	sourceIdsByNewCue: Record<string, string[]> = {},
	inherited: Record<string, Cue> = {},
	touched?: Touched
): Record<string, Cue> {
	const old = new Map<string, Phrase>();
	for (const p of before) if (!touched || touched.ids.has(p.id)) old.set(p.id, p);
	const relinked = new Map(Object.entries(sourceIdsByNewCue ?? {}));
	const out: Record<string, Cue> = {};
	let index: RecordedLinks | null = null;
	const others = () => (index ??= recordedLinks(cues, before));
	for (const p of after) {
		if (touched && !touched.ids.has(p.id)) {
			// Copied key by key: faster than spreading a large table, and in phrase order.
			if (Object.prototype.hasOwnProperty.call(cues, p.id)) out[p.id] = cues[p.id];
			continue;
		}
		const prev = old.get(p.id);
		const cue = Object.prototype.hasOwnProperty.call(cues, p.id) ? cues[p.id] : undefined;
		const links = relinked.get(p.id);
		if (Array.isArray(links)) {
			const sourceIds = [...new Set(links.filter((id) => typeof id === 'string' && id !== ''))];
			out[p.id] = { sourceIds, sourceFingerprints: linkedFingerprints(doc, sourceIds, cue, others), validated: false };
		} else if (prev && cue) {
			out[p.id] = prev === p || sameContent(prev, p) ? cue : { ...cue, validated: false };
		} else if (inherited[p.id]) {
			out[p.id] = inherited[p.id];
		} else {
			const sourceIds = [...new Set((cue?.sourceIds ?? []).filter((id) => typeof id === 'string' && id))];
			out[p.id] = { sourceIds, sourceFingerprints: linkedFingerprints(doc, sourceIds, cue, others), validated: false };
		}
	}
	return out;
}

function readTarget(doc: ProjectDocument, target: BandTarget): { state: TextState; version: AdaptationVersion | null } {
	if (target.kind === 'source') {
		return { state: { phrases: doc.phrases, tracks: doc.timeline.tracks, cues: null }, version: null };
	}
	const version = doc.adaptation?.versions.find((v) => v.id === target.versionId) ?? null;
	if (!version) throw new AdaptationError('VERSION_MISSING', 'Cette version n’existe plus.');
	return { state: { phrases: version.phrases, tracks: version.tracks, cues: version.cues ?? {} }, version };
}

function writeTarget(doc: ProjectDocument, version: AdaptationVersion | null, state: TextState): ProjectDocument {
	if (!version) {
		return { ...doc, phrases: state.phrases, timeline: { ...doc.timeline, tracks: state.tracks } };
	}
	const adaptation = doc.adaptation!;
	return {
		...doc,
		adaptation: {
			...adaptation,
			versions: adaptation.versions.map((v) =>
				v === version ? { ...v, phrases: state.phrases, tracks: state.tracks, cues: state.cues ?? {} } : v
			)
		}
	};
}

/** Applies a band command to the project; throws `AdaptationError` when it cannot. */
export function applyBandCommand(doc: ProjectDocument, target: BandTarget, command: BandCommand): ProjectDocument {
	const { state, version } = readTarget(doc, target);
	const tc = timecodeWriter(doc);
	const find = (id: string) => state.phrases.find((p) => p.id === id);

	switch (command.kind) {
		case 'replace-cues': {
			const upserts = (command.upserts ?? []).map((p) => deepCopy(p));
			const ids = upserts.map((p) => p.id);
			if (new Set(ids).size !== ids.length) throw invalid('Une réplique est répétée dans la modification.');
			const deleteIds = new Set(command.deleteIds ?? []);
			for (const id of deleteIds) if (!find(id)) throw invalid('Une réplique à supprimer est introuvable.');
			const byId = new Map(upserts.map((p) => [p.id, withTimecodes(p, tc)]));
			const kept = state.phrases.filter((p) => !deleteIds.has(p.id)).map((p) => byId.get(p.id) ?? p);
			const existing = new Set(kept.map((p) => p.id));
			const added = [...byId.values()].filter((p) => !existing.has(p.id));
			const phrases = sortPhrases([...kept, ...added]);
			const touched: Touched = { ids: new Set([...ids, ...Object.keys(command.sourceIdsByNewCue ?? {})]) };
			const cues = state.cues
				? followCues(doc, state.phrases, phrases, state.cues, command.sourceIdsByNewCue, {}, touched)
				: null;
			return writeTarget(doc, version, { ...state, phrases, cues });
		}
		case 'replace-tracks': {
			const phrases = deepCopy(command.phrases ?? []).map((p) => withTimecodes(p, tc));
			const tracks = deepCopy(command.tracks ?? []);
			const cues = state.cues ? followCues(doc, state.phrases, phrases, state.cues) : null;
			return writeTarget(doc, version, { phrases, tracks, cues });
		}
		case 'slice-cue': {
			const phrase = find(command.id);
			if (!phrase) throw new AdaptationError('CUE_MISSING', 'Cette réplique n’existe plus.');
			const outcome = sliceSegments(phrase, command.time, (i) =>
				segmentOffsetOfTextIndex(phrase.segments, i, command.textIndex)
			);
			if (outcome.kind === 'none') throw invalid('Choisissez une position à l’intérieur du segment.');
			const [left, right] = cutIntoTwo(phrase, outcome.left, outcome.right, tc);
			const at = state.phrases.indexOf(phrase);
			const phrases = [...state.phrases.slice(0, at), left, right, ...state.phrases.slice(at + 1)];
			let cues = state.cues;
			if (cues) {
				const old = cues[phrase.id];
				const inherit: Cue = {
					sourceIds: [...(old?.sourceIds ?? [])],
					sourceFingerprints: { ...(old?.sourceFingerprints ?? {}) },
					validated: false
				};
				cues = followCues(doc, state.phrases, phrases, cues, {}, {
					[left.id]: inherit,
					[right.id]: deepCopy(inherit)
				});
			}
			return writeTarget(doc, version, { ...state, phrases, cues });
		}
		case 'merge-cues': {
			const selected = (command.ids ?? []).map(find);
			if (selected.some((p) => !p)) throw new AdaptationError('CUE_MISSING', 'Une réplique sélectionnée est introuvable.');
			const chosen = selected as Phrase[];
			const check = mergeCheck(chosen, state.phrases);
			if (!check.ok) throw new AdaptationError('MERGE_INVALID', check.reason);
			const merged0 = mergePhrases(chosen);
			const merged = withTimecodes({ ...merged0, formatting: formattingSummary(merged0.segments, merged0.formatting) }, tc);
			const others = new Set(chosen.map((p) => p.id).filter((id) => id !== merged.id));
			const phrases = state.phrases.filter((p) => !others.has(p.id)).map((p) => (p.id === merged.id ? merged : p));
			let cues = state.cues;
			if (cues) {
				const sourceIds = [...new Set(chosen.flatMap((p) => cues![p.id]?.sourceIds ?? []))];
				const fingerprints = Object.assign({}, ...chosen.map((p) => cues![p.id]?.sourceFingerprints ?? {}));
				cues = followCues(doc, state.phrases, phrases, cues, {}, {});
				cues[merged.id] = { sourceIds, sourceFingerprints: fingerprints, validated: false };
			}
			return writeTarget(doc, version, { ...state, phrases, cues });
		}
		case 'validate':
		case 'accept-source': {
			if (!version || !state.cues) throw new AdaptationError('SOURCE_READ_ONLY', 'Cette action concerne une adaptation.');
			const cues = { ...state.cues };
			for (const id of command.ids ?? []) {
				const phrase = find(id);
				const cue = cues[id];
				if (!phrase || !cue) throw new AdaptationError('CUE_MISSING', 'Cette réplique n’existe plus.');
				if (command.kind === 'validate') {
					if (command.value) {
						const current = sourceFingerprints(doc, cue.sourceIds);
						const sourcesUnchanged = cue.sourceIds.every((s) => current[s] !== undefined && current[s] === cue.sourceFingerprints[s]);
						if (phrase.text.trim() === '' || !sourcesUnchanged)
							throw new AdaptationError('REVIEW_REQUIRED', 'Complétez le texte et vérifiez sa source avant validation.');
					}
					cues[id] = { ...cue, validated: command.value === true };
				} else {
					// Sources deleted since keep what they recorded: the cue stays
					// under review until its links are changed.
					const fingerprints = { ...cue.sourceFingerprints, ...sourceFingerprints(doc, cue.sourceIds) };
					cues[id] = { ...cue, validated: false, sourceFingerprints: fingerprints };
				}
			}
			return writeTarget(doc, version, { ...state, cues });
		}
	}
	throw invalid('Commande de bande inconnue.');
}
