// Commits of documents built by the band and the adaptation workspace, checked before they land.
import { applyBandCommand, type BandCommand, type BandTarget } from '../document/bandCommand';
import { CheckMemo, checkDocument, checkText } from '../document/checks';
import { sameContent } from '../document/equal';
import { AdaptationError } from '../document/errors';
import type { ProjectDocument } from '../document/types';
import { ports } from './ports';
import { getProject, commitStep } from './editCore';

function lockedTrackGuard(base: ProjectDocument, next: ProjectDocument): void {
	const nextVersions = new Map((next.adaptation?.versions ?? []).map((v) => [v.id, v]));
	for (const vb of base.adaptation?.versions ?? []) {
		const vn = nextVersions.get(vb.id);
		if (!vn) continue;
		const locked = new Set((vb.tracks ?? []).filter((t) => t.isLocked).map((t) => t.id));
		if (locked.size === 0) continue;
		const nextPhrases = new Map((vn.phrases ?? []).map((p) => [p.id, p]));
		const basePhrases = new Set((vb.phrases ?? []).map((p) => p.id));
		for (const pb of vb.phrases ?? []) {
			const pn = nextPhrases.get(pb.id);
			const onLocked = locked.has(pb.trackId) || (pn !== undefined && locked.has(pn.trackId));
			if (!onLocked) continue;
			const differs = !pn || !sameContent(pb, pn) || !sameContent(vb.cues?.[pb.id], vn.cues?.[pb.id]);
			if (differs) throw new AdaptationError('TRACK_LOCKED', 'Une piste sélectionnée est verrouillée.');
		}
		for (const pn of vn.phrases ?? []) {
			if (!basePhrases.has(pn.id) && locked.has(pn.trackId))
				throw new AdaptationError('TRACK_LOCKED', 'Une piste sélectionnée est verrouillée.');
		}
	}
}

/**
 * Commits a document built from `base` by the band or the adaptation
 * workspace. Refuses a stale base, edits on locked version tracks and any
 * document that fails the checks; the open document is unchanged on refusal.
 */
// What passed the checks in the open project's documents; the store never
// changes its documents in place, so it stays true (see checks.ts).
const checked = new CheckMemo();

export function commitAdaptationDocument(next: ProjectDocument, base: ProjectDocument, label: string): boolean {
	return commitChecked(next, base, label, () => checkDocument(next, checked));
}

function commitChecked(next: ProjectDocument, base: ProjectDocument, label: string, check: () => void): boolean {
	ports.collaboration.assertAdaptationAccess(base);
	if (getProject() !== base || next?.metadata?.id !== base?.metadata?.id) {
		throw new AdaptationError('STALE_PROJECT', 'Le projet a changé. Vérifiez la modification avant de réessayer.');
	}
	lockedTrackGuard(base, next);
	check();
	// Content comparisons stop at shared references: two states of a large
	// project compare in the time of what differs between them.
	if (next === base || sameContent(next, base)) return false;
	commitStep(base, next, label);
	return true;
}

/**
 * Checks the text a band command produced. With an adaptation the document
 * check covers every text (the target's included) in one pass; without one,
 * the target (the source text) is checked alone.
 */
function checkBandResult(next: ProjectDocument, target: BandTarget): void {
	if (next.adaptation !== undefined) {
		checkDocument(next, checked);
		return;
	}
	const roleIds = new Set(next.roles.map((r) => r.id));
	if (target.kind === 'source') checkText(next.phrases, next.timeline.tracks, roleIds, new Set(), checked.objects);
}

export function commitBandCommand(target: BandTarget, command: BandCommand, label: string): boolean {
	const doc = getProject();
	if (!doc) throw new AdaptationError('NO_PROJECT', 'Aucun projet ouvert.');
	const next = applyBandCommand(doc, target, command);
	return commitChecked(next, doc, label, () => checkBandResult(next, target));
}
