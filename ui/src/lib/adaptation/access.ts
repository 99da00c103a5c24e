// Who may edit a project's adaptations, and the session-long rule that keeps a multilingual
// project away from the cloud.
import { AdaptationError } from '../document/errors';
import type { ProjectDocument } from '../document/types';
import { ports } from '../state/ports';

export type AdaptationAccess = 'ok' | 'read-only' | 'kit' | 'server-required';

const REFUSALS: Record<Exclude<AdaptationAccess, 'ok'>, string> = {
	'read-only': 'Ce projet est en lecture seule.',
	kit: 'Les kits de doublage ne permettent pas l’adaptation.',
	'server-required':
		'L’adaptation de ce projet cloud nécessite un serveur compatible. Vous pouvez travailler sur une copie locale.'
};

/** First match: a read-only project, a dubbing kit, a cloud project; else "ok". */
export function adaptationAccess(project: ProjectDocument): AdaptationAccess {
	if (ports.collaboration.isReadOnly()) return 'read-only';
	if (project?.metadata?.kind === 'dubbing-kit') return 'kit';
	if (ports.collaboration.isCloudProject(project?.metadata?.id ?? '')) return 'server-required';
	return 'ok';
}

/** The refusal text of an access, or null when the adaptation may be edited. */
export function adaptationAccessMessage(access: AdaptationAccess): string | null {
	return access === 'ok' ? null : REFUSALS[access];
}

/** ACCESS_DENIED with the refusal's text unless the adaptation may be edited. */
export function assertAdaptationAccess(project: ProjectDocument): void {
	const message = adaptationAccessMessage(adaptationAccess(project));
	if (message !== null) throw new AdaptationError('ACCESS_DENIED', message);
}

export const MULTILINGUAL_CLOUD_REFUSAL =
	'Ce projet multilingue ne peut pas encore être envoyé au cloud. Exportez une version en projet autonome pour travailler sur une copie locale.';

// Projects seen multilingual in this session: removing the last adaptation does not make them
// safe to send, since a copy elsewhere may still hold one.
const seenMultilingual = new Set<string>();

function majorVersion(version: unknown): number {
	const n = parseInt(String(version ?? '').split('.')[0] ?? '', 10);
	return Number.isFinite(n) ? n : 0;
}

/** Whether the project is multilingual now or was seen so earlier in the session. */
export function isMultilingualProject(project: ProjectDocument | null | undefined): boolean {
	if (!project?.metadata) return false;
	const id = project.metadata.id;
	if (project.adaptation !== undefined || majorVersion(project.metadata.version) >= 3) {
		if (typeof id === 'string' && id !== '') seenMultilingual.add(id);
		return true;
	}
	return typeof id === 'string' && seenMultilingual.has(id);
}

/** UNSUPPORTED_CAPABILITY for a multilingual project about to be sent to the cloud. */
export function assertCloudCapable(project: ProjectDocument): void {
	if (isMultilingualProject(project)) throw new AdaptationError('UNSUPPORTED_CAPABILITY', MULTILINGUAL_CLOUD_REFUSAL);
}

/** Test-only hooks; shipped code never uses them. */
export const testing = {
	forgetMultilingual(): void {
		seenMultilingual.clear();
	}
};
