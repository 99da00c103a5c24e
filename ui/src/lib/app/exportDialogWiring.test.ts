import { describe, expect, it } from 'vitest';
import { readable } from 'svelte/store';
import { shownAdaptationVersion } from './exportDialogWiring';
import { initialState } from '../adaptation/workspace/state';

const workspace = (active: boolean, versionId: string | null) => ({ state: readable({ ...initialState(), active, versionId }) });

describe('the version the export dialog opens on', () => {
	it.each([
		['no workspace installed', null, null],
		['the adaptation workspace shows a version', workspace(true, 'es'), 'es'],
		['the source is shown after a version was touched', workspace(false, 'es'), null],
		['the workspace never opened', workspace(false, null), null]
	])('%s', (_case, ws, expected) => {
		expect(shownAdaptationVersion(ws)).toBe(expected);
	});
});
