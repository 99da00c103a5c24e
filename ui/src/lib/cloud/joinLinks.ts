// Joining a shared project: by an invitation link opened from the desktop (asked first, and
// only for a signed-in user) or by an accepted invitation; the joined project then takes its
// place in the projects database and at the front of the library.
import { joinTokenFromUrl, type CloudProjectSummary } from './cloudClient';
import { acceptInviteToken } from './membersClient';
import { membershipDeps as deps } from './membershipDeps';
import type { ProjectRecord } from '../state/projectsDatabase';

export const JOIN_CONFIRM_TITLE = 'Rejoindre un projet partagé ?';
const JOIN_CONFIRM_TEXT =
	"Ce lien vous ajoute comme membre d'un projet collaboratif. Son propriétaire verra votre compte parmi les membres.\n\nNe rejoignez que si vous attendiez cette invitation.";

/** The error's own message when it has one, else the fallback. */
export function failureText(err: unknown, fallback: string): string {
	const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
	return message.trim() ? message : fallback;
}

/** Records a joined project: its row (created when missing) marked cloud, its library entry, its thumbnail. */
export async function addJoinedProject(summary: CloudProjectSummary): Promise<void> {
	const now = new Date();
	if (!(await deps.db.getProjectById(summary.id))) await deps.db.createProject({ id: summary.id, name: summary.name, path: '', lastOpened: now });
	await deps.db.markProjectCloud(summary.id, {
		ownerId: summary.ownerId,
		version: summary.version,
		role: summary.role,
		mirrorAccount: deps.signedInEmail() ?? ''
	});
	deps.markCloud(summary.id, summary.role);
	const library = deps.cachedProjects.get();
	if (!library.some((p) => p.id === summary.id)) {
		const entry = {
			id: summary.id,
			name: summary.name,
			path: '',
			lastOpened: now,
			createdAt: now,
			updatedAt: now,
			kind: 'full',
			isCloud: true,
			syncRole: summary.role,
			ownerId: summary.ownerId,
			cloudVersion: summary.version
		} as ProjectRecord;
		deps.cachedProjects.set([entry, ...library]);
	}
	await Promise.resolve(deps.downloadMissingThumbnails([summary.id])).catch(() => {});
}

/** A "velmaris://join/…" link: asked, then joined; anything else is left alone. */
export async function joinFromLink(url: string): Promise<void> {
	const token = joinTokenFromUrl(url);
	if (!token) return;
	if (deps.signedInEmail() === null) {
		deps.notify('Connectez-vous pour rejoindre ce projet.', 'warn', 5000);
		return;
	}
	let confirmed = false;
	try {
		confirmed = await deps.confirm(JOIN_CONFIRM_TEXT, { title: JOIN_CONFIRM_TITLE, kind: 'info', okLabel: 'Rejoindre', cancelLabel: 'Annuler' });
	} catch {
		confirmed = false;
	}
	if (!confirmed) return;
	try {
		const summary = await acceptInviteToken(token);
		await addJoinedProject(summary);
		deps.notify(`Vous avez rejoint « ${summary.name} ».`, 'info');
	} catch (err) {
		deps.notify(failureText(err, 'Impossible de rejoindre ce projet.'), 'error', 5000);
	}
}
