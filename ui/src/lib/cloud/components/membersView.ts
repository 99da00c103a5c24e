// The texts and small rules of the sharing, members and inbox views.
import type { CloudRole } from '../cloudClient';

export function roleLabel(role: CloudRole | string | null | undefined): string {
	if (role === 'owner') return 'Propriétaire';
	if (role === 'viewer') return 'Lecteur';
	return 'Éditeur';
}

/** The name to show for a member: the name, else the address, else the fallback. */
export function memberName(m: { name?: string | null; email?: string | null }, fallback: string): string {
	return m.name || m.email || fallback;
}

export function projectCountText(n: number): string {
	return n === 1 ? '1 projet' : `${n} projets`;
}

/** The bell's count: "9+" above nine. */
export function inboxBadge(n: number): string {
	return n > 9 ? '9+' : String(n);
}

export function inboxAccessibleName(n: number): string {
	return n > 0 ? `Notifications, ${n} non lue${n > 1 ? 's' : ''}` : 'Notifications';
}

/** The next highlighted suggestion, cycling; -1 when there is none. */
export function cycle(current: number, step: 1 | -1, length: number): number {
	if (length === 0) return -1;
	if (current < 0) return step === 1 ? 0 : length - 1;
	return (current + step + length) % length;
}

/** The first letter of a name, for an avatar without a picture. */
export function initial(name: string): string {
	return (name.trim()[0] ?? '?').toUpperCase();
}
