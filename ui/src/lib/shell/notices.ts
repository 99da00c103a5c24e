// Short notices shown at the bottom of the main window.
import { get, writable } from 'svelte/store';
import { shellPorts } from './ports';

export type NoticeKind = 'info' | 'warn' | 'error' | 'success';

export interface NoticeAction {
	label: string;
	onClick: () => void;
}

export interface NoticePerson {
	userId: string;
	name: string;
}

export interface Notice {
	id: number;
	message: string;
	kind: NoticeKind;
	action?: NoticeAction;
	person?: NoticePerson;
	/** Stays until the user closes it. */
	sticky?: boolean;
}

export const notices = writable<Notice[]>([]);
let nextId = 1;

export function showNotice(
	message: string,
	kind: NoticeKind = 'info',
	/** null: the notice stays until the user closes it (an error they must be able to read). */
	durationMs: number | null = 2500,
	action?: NoticeAction,
	person?: NoticePerson
): number | null {
	if (!message) return null;
	const id = nextId++;
	shellPorts.analytics.track('ui.notification_shown', { kind });
	const sticky = durationMs === null;
	notices.update((list) => [...list, { id, message, kind, ...(action ? { action } : {}), ...(person ? { person } : {}), ...(sticky ? { sticky } : {}) }]);
	if (!sticky) setTimeout(() => dismissNotice(id), durationMs);
	return id;
}

export function dismissNotice(id: number): void {
	if (!get(notices).some((n) => n.id === id)) return;
	notices.update((list) => list.filter((n) => n.id !== id));
}
