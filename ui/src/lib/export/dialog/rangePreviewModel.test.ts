import { describe, expect, it } from 'vitest';
import { atPosition, fallbackTime, muteReason, playStart, SeekCoalescer, soundNote, statusLine, type SoundInputs, type StatusInputs } from './rangePreviewModel';

const sound = (o: Partial<SoundInputs>): SoundInputs => ({ userMuted: false, isHls: false, native: false, missingRendition: false, ...o });

describe('range preview sound', () => {
	it.each([
		['plays', {}, null, null],
		['user muted', { userMuted: true }, 'user', null],
		['the given text wins over the user', { userMuted: true, previewAudioUnavailable: 'Piste absente.' }, 'unavailable', 'Piste absente.'],
		['silent preview', { silentPreview: true }, 'silent', 'Cet aperçu est sans son. La bande son sera disponible dans l’éditeur.'],
		['a file that cannot play the mix', { audioNativeCompatible: false }, 'native-mismatch', 'La piste audio sélectionnée n’est pas disponible dans cet aperçu. Vous pouvez vérifier les images sans son.'],
		['the native player plays any mix', { audioNativeCompatible: false, native: true }, null, null],
		['a stream without the rendition', { isHls: true, missingRendition: true }, 'missing-rendition', 'Cet aperçu vidéo ne contient pas le mix audio sélectionné. Vous pouvez vérifier les images sans son.'],
		['a stream ignores file compatibility', { isHls: true, audioNativeCompatible: false }, null, null]
	] as const)('%s', (_n, o, reason, note) => {
		const r = muteReason(sound(o as Partial<SoundInputs>));
		expect(r).toBe(reason);
		expect(soundNote(r, (o as Partial<SoundInputs>).previewAudioUnavailable)).toBe(note);
	});
});

const status = (o: Partial<StatusInputs>): StatusInputs => ({
	native: false,
	nativeError: null,
	nativeLoading: false,
	preparing: false,
	ready: true,
	failed: false,
	interrupted: false,
	loading: false,
	playing: false,
	fallback: false,
	fallbackFailed: false,
	soundOff: false,
	...o
});

describe('range preview status line', () => {
	it.each([
		[{}, 'Aperçu de l’extrait'],
		[{ playing: true }, 'Lecture de l’extrait'],
		[{ playing: true, soundOff: true }, 'Aperçu sans son'],
		[{ loading: true }, 'Chargement de l’aperçu'],
		[{ interrupted: true }, 'Lecture interrompue'],
		[{ failed: true }, 'Lecture indisponible'],
		[{ failed: true, fallback: true }, 'Aperçu image par image'],
		[{ fallback: true, fallbackFailed: true }, 'Image indisponible'],
		[{ preparing: true, ready: false, fallback: true }, 'Préparation de la lecture'],
		[{ native: true, nativeLoading: true, playing: true }, 'Préparation de la sortie audio'],
		[{ native: true, nativeError: 'x', nativeLoading: true }, 'Sortie audio indisponible'],
		[{ nativeError: 'x' }, 'Aperçu de l’extrait']
	] as const)('%o gives %s', (o, text) => {
		expect(statusLine(status(o))).toBe(text);
	});
});

describe('range preview playback', () => {
	const range = { startSec: 10, endSec: 20 };
	it('stops at the end, or starts again when looping, and starts inside the range', () => {
		expect([atPosition(19.9, range, false), atPosition(20, range, false), atPosition(20.01, range, true)]).toEqual(['play', 'stop', 'restart']);
		expect([playStart(5, range, 25), playStart(12, range, 25), playStart(19.99, range, 25), playStart(25, range, 25)]).toEqual([10, 12, 10, 10]);
	});
	it('asks still frames no later than the last frame', () => {
		expect([fallbackTime(60, 60, 25), fallbackTime(-1, 60, 25), fallbackTime(30, 60, 0)]).toEqual([59.96, 0, 30]);
	});
});

describe('seek coalescer', () => {
	function harness(exact = true) {
		const seeks: number[] = [];
		const open: Array<() => void> = [];
		const c = new SeekCoalescer(
			{
				seek: (t) => {
					seeks.push(t);
					return new Promise<void>((r) => open.push(r));
				}
			},
			25,
			exact
		);
		const finish = async () => {
			open.shift()?.();
			await new Promise((r) => setTimeout(r, 0));
		};
		return { c, seeks, finish };
	}
	it('keeps one seek in flight and only the latest pending target', async () => {
		const { c, seeks, finish } = harness();
		c.request(1);
		c.request(2);
		c.request(3);
		c.request(4);
		expect(seeks).toEqual([1]);
		await finish();
		expect(seeks).toEqual([1, 4]);
		const settled = c.settled();
		await finish();
		await settled;
		expect(seeks).toEqual([1, 4]);
	});
	it('skips a target in the frame in flight in exact mode only', async () => {
		const exact = harness(true);
		exact.c.request(1);
		exact.c.request(1.01);
		await exact.finish();
		expect(exact.seeks).toEqual([1]);
		const loose = harness(false);
		loose.c.request(1);
		loose.c.request(1.01);
		await loose.finish();
		expect(loose.seeks).toEqual([1, 1.01]);
	});
	it('goes on after a failed seek', async () => {
		const seeks: number[] = [];
		const c = new SeekCoalescer({ seek: async (t) => {
				seeks.push(t);
				throw new Error('x');
			} }, 25);
		c.request(1);
		c.request(5);
		await c.settled();
		expect(seeks).toEqual([1, 5]);
	});
});
