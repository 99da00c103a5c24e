// Presentation links on the service: what a link shows (its scope), the shares REST calls and
// their error texts, and how a scope reads as a label and as export options.
import type { ProjectDocument } from '../document/types';
import { timecodeWriter } from '../document/timecode';
import { cloudDeps, cloudRequest, pathSegment } from './cloudClient';
import { exportableLength } from '../document/bandSpan';

export type ShareScope = { kind: 'whole' } | { kind: 'loop'; loopId: string } | { kind: 'range'; startSec: number; endSec: number };

export interface Share {
	id: string;
	projectId: string;
	token: string;
	url: string;
	expiresAt: string | null;
	hasPassword: boolean;
	scope: ShareScope;
	label: string | null;
	createdAt: string | null;
}

const WHOLE: ShareScope = { kind: 'whole' };
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const optStr = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A received scope: anything not a valid loop or range reads as the whole band. */
export function normaliseScope(raw: unknown): ShareScope {
	if (!isObject(raw)) return WHOLE;
	if (raw.kind === 'loop' && typeof raw.loopId === 'string' && raw.loopId !== '') return { kind: 'loop', loopId: raw.loopId };
	if (raw.kind === 'range' && finite(raw.startSec) && finite(raw.endSec) && raw.startSec >= 0 && raw.startSec < raw.endSec)
		return { kind: 'range', startSec: raw.startSec, endSec: raw.endSec };
	return WHOLE;
}

/** Same kind, the same loop, or both range bounds within 0.01 s. */
export function scopesEqual(a: ShareScope, b: ShareScope): boolean {
	if (a.kind !== b.kind) return false;
	if (a.kind === 'loop' && b.kind === 'loop') return a.loopId === b.loopId;
	if (a.kind === 'range' && b.kind === 'range') return Math.abs(a.startSec - b.startSec) <= 0.01 && Math.abs(a.endSec - b.endSec) <= 0.01;
	return true;
}

function normaliseShare(raw: unknown): Share | null {
	if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
	return {
		id: raw.id,
		projectId: str(raw.projectId),
		token: str(raw.token),
		url: str(raw.url),
		expiresAt: optStr(raw.expiresAt),
		hasPassword: raw.hasPassword === true,
		scope: normaliseScope(raw.scope),
		label: optStr(raw.label),
		createdAt: optStr(raw.createdAt)
	};
}

export const SESSION_EXPIRED = 'Session expirée. Reconnectez-vous.';

export function shareErrorMessage(status: number): string {
	if (status === 401) return SESSION_EXPIRED;
	if (status === 403) return 'Accès refusé.';
	if (status === 404) return 'Lien de présentation introuvable.';
	if (status === 429) return 'Trop de tentatives. Réessayez dans un moment.';
	if (status >= 500) return 'Le serveur est indisponible. Réessayez plus tard.';
	return 'Requête invalide.';
}

async function shareCall(method: string, path: string, json?: unknown) {
	if (!(await cloudDeps().tokenStrict())) throw new Error(SESSION_EXPIRED);
	const answer = await cloudRequest(method, path, { json, headers: { 'Content-Type': 'application/json' }, reader: 'strict' });
	if (!answer.ok) throw new Error(shareErrorMessage(answer.status));
	return answer;
}

export async function createShare(o: { projectId: string; password: string | null; scope: ShareScope; label: string }): Promise<Share> {
	const answer = await shareCall('POST', '/api/v1/shares', { projectId: o.projectId, password: o.password, scope: o.scope, label: o.label });
	const share = normaliseShare(answer.body);
	if (!share) throw new Error('Réponse serveur invalide (lien de présentation).');
	return share;
}

/** Every share of the account; null for an empty answer. */
async function listShares(): Promise<Share[] | null> {
	const answer = await shareCall('GET', '/api/v1/shares');
	const body = answer.body;
	const list = Array.isArray(body) ? body : isObject(body) && Array.isArray(body.shares) ? body.shares : null;
	if (!list) return null;
	return list.map(normaliseShare).filter((s): s is Share => s !== null);
}

export async function listSharesForProject(projectId: string): Promise<Share[]> {
	return ((await listShares()) ?? []).filter((s) => s.projectId === projectId);
}

export async function deleteShare(shareId: string): Promise<void> {
	await shareCall('DELETE', `/api/v1/shares/${pathSegment(shareId)}`);
}

// ---------------------------------------------------------------- scopes and the document

/** How a scope reads: the whole band, a loop by its label or number, or a range in timecodes. */
export function scopeLabel(scope: ShareScope, doc: ProjectDocument | null, fallback: string | null = null): string {
	if (scope.kind === 'whole') return 'Bande entière';
	if (scope.kind === 'loop') {
		const loop = doc?.loops?.find((l) => l.id === scope.loopId);
		if (!loop) return fallback || 'Boucle supprimée';
		const label = (loop.label ?? '').trim();
		return label ? `Boucle : ${label}` : `Boucle ${loop.autoNumber}`;
	}
	const tc = timecodeWriter(doc);
	return `Plage ${tc(scope.startSec)} - ${tc(scope.endSec)}`;
}

export const LOOP_GONE = 'La boucle de ce lien n’existe plus dans le projet. Dépubliez-le ou publiez un nouveau lien.';

export interface ScopeExportOptions {
	exportMode: 'whole' | 'loops' | 'range';
	selectedLoopIds?: string[];
	inPoint?: number;
	outPoint?: number;
}

export function scopeExportOptions(scope: ShareScope, doc: ProjectDocument): ScopeExportOptions {
	if (scope.kind === 'loop') {
		if (!doc.loops?.some((l) => l.id === scope.loopId)) throw new Error(LOOP_GONE);
		return { exportMode: 'loops', selectedLoopIds: [scope.loopId] };
	}
	if (scope.kind === 'range') {
		const duration = exportableLength(doc);
		const inPoint = Math.min(Math.max(scope.startSec, 0), duration);
		const outPoint = Math.min(Math.max(scope.endSec, inPoint), duration);
		return { exportMode: 'range', selectedLoopIds: [], inPoint, outPoint };
	}
	return { exportMode: 'whole' };
}

/** The scope of a finished export: its loop, else the whole band (within 50 ms of both ends), else its range. */
export function scopeFromExport(
	o: { exportMode?: string; selectedLoopIds?: readonly string[]; inPoint?: unknown; outPoint?: unknown },
	doc: ProjectDocument
): ShareScope {
	const loopId = o.exportMode === 'loops' ? o.selectedLoopIds?.[0] : undefined;
	if (loopId && doc.loops?.some((l) => l.id === loopId)) return { kind: 'loop', loopId };
	if (!finite(o.inPoint) || !finite(o.outPoint)) return WHOLE;
	const duration = exportableLength(doc);
	if (o.inPoint <= 0.05 && o.outPoint >= duration - 0.05) return WHOLE;
	return normaliseScope({ kind: 'range', startSec: o.inPoint, endSec: o.outPoint });
}
