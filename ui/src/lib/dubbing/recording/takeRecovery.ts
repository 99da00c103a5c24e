// Takes the app stopped writing before their file was in place (a crash between a take's end and
// the end of its save), found again when their project opens: the whole ones are offered back and,
// accepted, become takes placed as the recording placed them (from what was sent with their
// file); the cut ones are told and stay on disk until the user removes them. Nothing here removes
// a file without the user's word.
import { get, writable, type Readable } from 'svelte/store';
import type { ProjectDocument, Take } from '../../document/types';
import type { TakePart, TakePlacement } from './takeFiles';

export interface RecoveryPorts {
	list(projectId: string): Promise<TakePart[]>;
	recover(projectId: string, takeId: string): Promise<string>;
	discard(projectId: string, takeId: string): Promise<boolean>;
	/** The open project's id (null when none). */
	openProjectId(): string | null;
	/** Whether the open project may be edited. */
	canWrite(): boolean;
	/** Adds the take to the open project (one history step); false when it cannot be written. */
	addTake(take: Take): boolean;
	isoNow(): string;
}

export interface RecoveryOffer {
	projectId: string;
	/** Parts that hold a whole take. */
	whole: TakePart[];
	/** Parts cut short or unreadable: kept until the user removes them. */
	broken: TakePart[];
	/** The last failure of the user's choice, in French. */
	error: string | null;
}

let connected: RecoveryPorts | null = null;

/** The app's ports, set once by its wiring; the dialog acts through them. */
export function connectTakeRecovery(ports: RecoveryPorts): void {
	connected = ports;
}

export function recoveryPorts(): RecoveryPorts | null {
	return connected;
}

const offer = writable<RecoveryOffer | null>(null);
export const takeRecoveryOffer: Readable<RecoveryOffer | null> = { subscribe: offer.subscribe };

const isWhole = (p: TakePart) => p.state === 'complete' || p.state === 'completable';
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The placement sent with the take's file, when it is one. */
export function placementOf(value: unknown): TakePlacement | null {
	if (!value || typeof value !== 'object') return null;
	const p = value as Record<string, unknown>;
	if (typeof p.phraseId !== 'string' || typeof p.roleId !== 'string' || !finite(p.anchorTime)) return null;
	if (p.source !== 'adr' && p.source !== 'continuous') return null;
	const trim = (v: unknown) => (finite(v) && v > 0 ? v : 0);
	return {
		phraseId: p.phraseId,
		roleId: p.roleId,
		anchorTime: p.anchorTime,
		source: p.source,
		trimStart: trim(p.trimStart),
		trimEnd: trim(p.trimEnd),
		recordedAt: typeof p.recordedAt === 'string' ? p.recordedAt : ''
	};
}

/**
 * The take record of a recovered part. Without a placement (a part of an older version) the take
 * is kept as an orphan at the film's start, to be listened to and reattached by hand.
 */
export function recoveredTake(part: TakePart, filePath: string, now: string): Take {
	const placement = placementOf(part.placement);
	const rate = part.sampleRate && part.sampleRate > 0 ? part.sampleRate : 48_000;
	const take: Take = {
		id: part.takeId,
		phraseId: placement?.phraseId ?? '',
		roleId: placement?.roleId ?? '',
		filePath,
		anchorTime: placement?.anchorTime ?? 0,
		duration: (part.samples ?? 0) / rate,
		source: placement?.source ?? 'adr',
		offset: 0,
		gain: 1,
		recordedAt: placement?.recordedAt || now
	};
	if (placement?.trimStart) take.trimStart = placement.trimStart;
	if (placement?.trimEnd) take.trimEnd = placement.trimEnd;
	return take;
}

/** Looks for the parts of a project just opened; an offer is made when there are any. */
export async function findRecoverableTakes(projectId: string, ports: RecoveryPorts): Promise<RecoveryOffer | null> {
	let parts: TakePart[];
	try {
		parts = await ports.list(projectId);
	} catch (err) {
		console.warn('[dubbing] recherche des prises interrompues échouée', err);
		return null;
	}
	if (ports.openProjectId() !== projectId || parts.length === 0) return null;
	const next: RecoveryOffer = { projectId, whole: parts.filter(isWhole), broken: parts.filter((p) => !isWhole(p)), error: null };
	offer.set(next);
	return next;
}

const stillOpen = (o: RecoveryOffer | null, ports: RecoveryPorts): o is RecoveryOffer => !!o && ports.openProjectId() === o.projectId;

/** Puts the whole takes in place and adds them to the project; those that fail stay offered. */
export async function recoverWholeTakes(ports: RecoveryPorts): Promise<number> {
	const o = get(offer);
	if (!stillOpen(o, ports) || !ports.canWrite()) return 0;
	let added = 0;
	const left: TakePart[] = [];
	let error: string | null = null;
	for (const part of o.whole) {
		try {
			const path = await ports.recover(o.projectId, part.takeId);
			if (ports.openProjectId() !== o.projectId || !ports.addTake(recoveredTake(part, path, ports.isoNow()))) {
				// The file is in place under its take id: the next opening finds no part, but the take
				// is still in the project's folder and can be found there.
				console.warn('[dubbing] prise récupérée non ajoutée au projet', part.takeId);
				continue;
			}
			added += 1;
		} catch (err) {
			console.error('[dubbing] récupération de prise échouée', part.takeId, err);
			error = "Une prise n'a pas pu être récupérée. Réessayez, ou gardez-la pour plus tard.";
			left.push(part);
		}
	}
	offer.set(left.length > 0 || o.broken.length > 0 ? { ...o, whole: left, error } : null);
	return added;
}

/** Removes the cut parts, on the user's word; those that cannot be removed stay listed. */
export async function discardBrokenTakes(ports: RecoveryPorts): Promise<void> {
	const o = get(offer);
	if (!stillOpen(o, ports)) return;
	const left: TakePart[] = [];
	let error: string | null = null;
	for (const part of o.broken) {
		try {
			await ports.discard(o.projectId, part.takeId);
		} catch (err) {
			console.error('[dubbing] suppression de prise interrompue échouée', part.takeId, err);
			error = "Un fichier n'a pas pu être supprimé. Réessayez plus tard.";
			left.push(part);
		}
	}
	offer.set(left.length > 0 || o.whole.length > 0 ? { ...o, broken: left, error } : null);
}

/** The offer set aside until the project opens again ("Plus tard"), or dropped with another project. */
export function closeRecoveryOffer(): void {
	offer.set(null);
}

/** "Réplique 3 · Jean · 18,0 s": where a part's take goes, by the open project's phrases and roles. */
export function partLabel(part: TakePart, doc: ProjectDocument | null): string {
	const seconds = part.samples !== null && part.sampleRate ? part.samples / part.sampleRate : null;
	const length = seconds === null ? null : `${seconds.toFixed(1).replace('.', ',')} s`;
	const placement = placementOf(part.placement);
	const phrases = [...(doc?.phrases ?? [])].sort((a, b) => a.startTime - b.startTime);
	const index = placement ? phrases.findIndex((p) => p.id === placement.phraseId) : -1;
	const role = placement ? doc?.roles.find((r) => r.id === placement.roleId)?.name : undefined;
	const where = !placement ? 'Placement inconnu' : index >= 0 ? `Réplique ${index + 1}` : 'Réplique supprimée';
	return [where, role, length].filter(Boolean).join(' · ');
}
