/** Links of the "velmaris" scheme the application was started with or receives later. */
import { invoke, listen, type UnlistenFn } from '../ipc';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

/** The URLs of the launch (or of the last later launch); null when there were none. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
	return invoke<string[] | null>('plugin:deep-link|get_current');
}

export function onDeepLink(handler: (urls: string[]) => void): Promise<UnlistenFn> {
	return listen<string[]>(DEEP_LINK_EVENT, (e) => {
		if (Array.isArray(e.payload)) handler(e.payload);
	});
}
