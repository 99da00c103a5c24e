// Whether this build drives the sound card itself: true in the app on Linux, false in a plain
// browser (where the host does not answer).
import { writable, type Readable } from 'svelte/store';
import { preferencesPorts } from './ports';

const supported = writable(false);
export const nativeAudioSupported: Readable<boolean> = { subscribe: supported.subscribe };

export async function detectNativeAudio(): Promise<boolean> {
	let os = '';
	try {
		os = await preferencesPorts.osType();
	} catch {
		os = '';
	}
	const yes = os === 'linux';
	supported.set(yes);
	return yes;
}
