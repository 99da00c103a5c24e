// Texts and filters of the "Historique" tab: counts, the activity's kinds and families, the
// search over the activity, the backup rows and the restore question.
import type { BackupSummary } from '../../state/fileService';
import { minutesSeconds, plural } from '../../text';
import type { ActivityEntry, ActivityKind } from '../ports';
import { foldForSearch } from '../comments/mentions';

/** "{n} action(s) annulable(s)": both words take an s unless n is 1. */
export function undoableText(n: number): string {
	return n === 1 ? '1 action annulable' : `${n} actions annulables`;
}

/** The key hints' modifier. */
export const modifierKey = (os: 'macos' | 'other') => (os === 'macos' ? '⌘' : 'Ctrl');

export const KIND_LABELS: Record<ActivityKind, string> = {
	add: 'Ajout',
	delete: 'Suppression',
	rewrite: 'Réécriture',
	move: 'Changement de piste',
	shift: 'Décalage',
	resize: 'Durée modifiée',
	role: 'Rôle attribué',
	rename: 'Renommage',
	set: 'Réglage',
	edit: 'Modification'
};

export type ActivityFamily = 'all' | 'add' | 'edit' | 'delete';

export const FAMILY_CHIPS: { id: ActivityFamily; label: string }[] = [
	{ id: 'all', label: 'Tout' },
	{ id: 'add', label: 'Ajouts' },
	{ id: 'edit', label: 'Modifs' },
	{ id: 'delete', label: 'Suppressions' }
];

const familyOf = (kind: ActivityKind): Exclude<ActivityFamily, 'all'> => (kind === 'add' ? 'add' : kind === 'delete' ? 'delete' : 'edit');

/**
 * The entries whose "{name} {text} {subject}" holds the search (trimmed, without case or
 * accents; the subject counts even where it is not shown, a gesture has none) and of the family.
 */
export function filterActivity(entries: readonly ActivityEntry[], search: string, family: ActivityFamily): ActivityEntry[] {
	const q = foldForSearch(search);
	return entries.filter((e) => {
		if (family !== 'all' && familyOf(e.kind) !== family) return false;
		if (!q) return true;
		const subject = e.gesture ? '' : (e.subject ?? '');
		return foldForSearch(`${e.authorName} ${e.text} ${subject}`).includes(q);
	});
}

/** What the list says when the filters leave nothing. */
export const noMatchText = (hasMore: boolean) => `Aucune modification ne correspond${hasMore ? ' dans les pages chargées' : ''}.`;

const two = (n: number) => String(n).padStart(2, '0');

/** The confirmation of a restore to the moment before an entry. */
export function restoreQuestion(entry: Pick<ActivityEntry, 'subject' | 'authorName' | 'at' | 'gesture'>): string {
	const what = entry.subject && !entry.gesture ? `« ${entry.subject} »` : 'cette modification';
	const at = entry.at && !Number.isNaN(entry.at.getTime()) ? `, ${two(entry.at.getHours())}:${two(entry.at.getMinutes())}` : '';
	return `Restaurer le projet juste avant ${what} (${entry.authorName}${at}) ? Tout ce qui a été fait après sera défait pour tout le monde, en direct.`;
}

/** "{n} réplique(s) · {m} rôle(s) · {duration}", "…" while it is read. */
export function backupSummaryText(s: BackupSummary | null | undefined): string {
	if (!s) return '…';
	if (s.corrupted) return 'Sauvegarde illisible';
	const cues = `${s.nbCues} ${plural(s.nbCues === 1 ? 1 : 2, 'réplique')}`;
	const roles = `${s.nbRoles} ${plural(s.nbRoles === 1 ? 1 : 2, 'rôle')}`;
	return `${cues} · ${roles} · ${minutesSeconds(s.durationSec)}`;
}

export const BACKUP_RESTORE_QUESTION =
	"Restaurer cette version ? L'état actuel sera archivé avant remplacement ; l'historique d'annulation sera réinitialisé.";
export const LIVE_RESTORE_NOTE =
	'Restauration indisponible en séance collaborative (elle écraserait le travail des autres). Vous pouvez toujours créer une sauvegarde.';
