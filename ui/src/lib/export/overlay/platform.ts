// The platform the result buttons are named for ("Ouvrir dans le dossier" on Linux): null until
// the host has said; asked once, the answer kept for the rest of the run.
import { readable } from 'svelte/store';
import { osType } from '../../desktop/paths';

let known: string | null = null;

export const platformName = readable<string | null>(null, (set) => {
	if (known !== null) set(known);
	else
		osType().then(
			(os) => set((known = os)),
			() => {}
		);
});
