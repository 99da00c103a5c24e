// The band's split tool: while it is on, a click on a phrase cuts it there instead of selecting it.
// Its key, the toolbar and the time shift (which turns it off) share this one flag.
import { writable } from 'svelte/store';

export const isSplitToolActive = writable(false);
