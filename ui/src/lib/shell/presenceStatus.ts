import { writable } from 'svelte/store';

/** Whether the back end is connected to the Discord client (read by the preferences dialog). */
export const discordStatus = writable<{ connected: boolean }>({ connected: false });
