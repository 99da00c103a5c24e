import { describe, expect, it } from 'vitest';
import { trackAt } from '../../document/fixtures/builders';
import { projectWithSpanish } from '../fixtures/sample';
import { initialNameState, languageChoices, nameAfterLanguage, OTHER_LANGUAGE, type NameState } from './versionForm';
import { addVersionTrack, canDeleteTrack, renameVersionTrack } from './versionTracks';

describe('version name following the language', () => {
	const run = (steps: (string | { type: string })[]): string => {
		let state: NameState = initialNameState();
		for (const step of steps) {
			state = typeof step === 'string' ? nameAfterLanguage(state, step) : { ...state, name: step.type };
		}
		return state.name;
	};
	it.each([
		['nothing chosen', [], 'Version française'],
		['"es" first', ['es'], 'Adaptation en espagnol'],
		['"es" then "fr"', ['es', 'fr'], 'Adaptation en français'],
		['"pt-BR"', ['pt-BR'], 'Adaptation en portugais (brésil)'],
		['a typed name stays', [{ type: 'Proposition B' }, 'es'], 'Proposition B'],
		['an emptied name follows', [{ type: '  ' }, 'de'], 'Adaptation en allemand'],
		['"Autre langue…" leaves it', ['es', OTHER_LANGUAGE], 'Adaptation en espagnol'],
		['"Autre langue…" leaves the first default', [OTHER_LANGUAGE], 'Version française']
	])('%s', (_name, steps, expected) => {
		expect(run(steps as (string | { type: string })[])).toBe(expected);
	});

	it('offers the twelve languages and "Autre langue…"', () => {
		const choices = languageChoices();
		expect(choices).toHaveLength(13);
		expect(choices.at(-1)).toEqual({ value: OTHER_LANGUAGE, label: 'Autre langue…' });
	});
});

describe('version tracks', () => {
	it('adds "Piste 4" with id 4 after tracks 0, 1 and 3, at the first track height', () => {
		const tracks = [trackAt(0, { height: 70 }), trackAt(1), trackAt(3)];
		const added = addVersionTrack(tracks).at(-1);
		expect(added).toEqual({ id: 4, name: 'Piste 4', isVisible: true, isLocked: false, height: 70 });
	});

	it('marks a renamed track as named by the user, and changes nothing for the same name', () => {
		const tracks = [trackAt(0, { name: 'Piste 1' })];
		expect(renameVersionTrack(tracks, 0, 'Dialogues')[0]).toMatchObject({ name: 'Dialogues', nameIsCustom: true });
		expect(renameVersionTrack(tracks, 0, 'Piste 1')[0]).toBe(tracks[0]);
	});

	it.each([
		['a track holding phrases', 0, false, 2, false],
		['an empty track', 1, false, 2, true],
		['an empty track, read-only', 1, true, 2, false],
		['the last track', 0, false, 1, false]
	])('deletion of %s', (_name, id, readOnly, count, allowed) => {
		const project = projectWithSpanish();
		const version = project.adaptation!.versions[0];
		const v =
			count === 1
				? { ...version, tracks: [version.tracks[0]], phrases: [] }
				: { ...version, phrases: version.phrases.map((p) => ({ ...p, trackId: 0 })) };
		expect(canDeleteTrack(v, id, readOnly)).toBe(allowed);
	});
});
