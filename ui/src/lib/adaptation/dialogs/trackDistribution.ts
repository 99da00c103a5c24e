// What the "Optimiser la répartition" dialog shows of a distribution plan, and the conversation
// gap it keeps between sessions in the browser storage.
import type { DistributionResult } from '../../document/trackDistribution';
import { DEFAULT_CONVERSATION_GAP } from '../../document/trackDistribution';
import type { Role } from '../../document/types';
import { plural } from '../../text';

export const GAP_STORAGE_KEY = 'velmaris.trackDistribution.conversationGap';
export const GAP_MIN = 1;
export const GAP_MAX = 10;
export const GAP_STEP = 0.5;

/** The stored gap when it is a number within 1..10, else the default. */
export function readConversationGap(storage: Pick<Storage, 'getItem'> | null): number {
	let raw: string | null = null;
	try {
		raw = storage?.getItem(GAP_STORAGE_KEY) ?? null;
	} catch {
		raw = null;
	}
	const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
	return Number.isFinite(n) && n >= GAP_MIN && n <= GAP_MAX ? n : DEFAULT_CONVERSATION_GAP;
}

export function writeConversationGap(storage: Pick<Storage, 'setItem'> | null, gap: number): void {
	try {
		storage?.setItem(GAP_STORAGE_KEY, String(gap));
	} catch {
		// A full or refused storage only loses the remembered gap.
	}
}

const frenchNumber = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 1 });

export const gapText = (gap: number) => `${frenchNumber.format(gap)} s`;

export function conversationsHint(n: number): string {
	if (n <= 0) return 'Aucune discussion détectée';
	return n === 1 ? '1 discussion détectée' : `${n} discussions détectées`;
}

export const movedWord = (n: number) => plural(n, 'réplique déplacée', 'répliques déplacées');
export const addedWord = (n: number) => plural(n, 'ligne ajoutée', 'lignes ajoutées');

export function conflictWarning(n: number): string {
	const head = n >= 2 ? `${n} répliques chevaucheront` : `${n} réplique chevauchera`;
	return `${head} encore une autre réplique : 8 lignes ne suffisent pas. Raccourcissez ou décalez les répliques concernées.`;
}

/** Whether applying the plan would change nothing. */
export function planChangesNothing(plan: DistributionResult): boolean {
	return plan.moves.length === 0 && plan.addedTracks <= 0 && plan.bindings.size === 0;
}

/** The notice after a plan was applied. */
export function appliedNotice(plan: DistributionResult): string {
	const moved = `${plan.moves.length} ${movedWord(plan.moves.length)}`;
	const added = plan.addedTracks > 0 ? `, ${plan.addedTracks} ${addedWord(plan.addedTracks)}` : '';
	return `Répartition optimisée : ${moved}${added}.`;
}

export function peerEditingText(name: string): string {
	return `${name} édite une réplique à déplacer. Réessayez une fois son édition terminée.`;
}

export interface LineRow {
	index: number;
	title: string;
	isNew: boolean;
	roles: { id: string; name: string; color: string }[];
}

const NEUTRAL = '#71717a';

/** Each line that is new or is some role's home, with those roles in the project's order. */
export function lineRows(plan: DistributionResult, roles: readonly Role[], currentTrackCount: number): LineRow[] {
	const byId = new Map(roles.map((r) => [r.id, r]));
	const order = (id: string) => {
		const r = byId.get(id);
		return r ? r.sortOrder : Number.POSITIVE_INFINITY;
	};
	const rows: LineRow[] = [];
	for (let index = 0; index < plan.trackCount; index++) {
		const homed = [...plan.homes].filter(([, line]) => line === index).map(([id]) => id);
		homed.sort((a, b) => order(a) - order(b));
		const isNew = index >= currentTrackCount;
		if (homed.length === 0 && !isNew) continue;
		rows.push({
			index,
			title: `Ligne ${index + 1}`,
			isNew,
			roles: homed.map((id) => {
				const r = byId.get(id);
				return { id, name: r?.name ?? (id === '' ? 'Sans rôle' : 'Rôle absent'), color: r?.color ?? NEUTRAL };
			})
		});
	}
	return rows;
}
