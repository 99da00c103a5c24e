// @vitest-environment node
import { expect, it } from 'vitest';
import * as adaptation from './index';
import { sampleProject } from './fixtures/sample';

it('loads in Node without a window and answers a version and its figures', () => {
	const ids = ['v', 'a', 'b', 'c'];
	const project = adaptation.createVersion(sampleProject(), 'fr', 'es', 'Adaptation en espagnol', { newId: () => ids.shift()! });
	expect(adaptation.cueStatus(project, 'v', 'a')).toBe('empty');
	expect(adaptation.versionCompletion(project, 'v', null, null)).toMatchObject({ total: 3, written: 0, percent: 0 });
	expect(adaptation.ADAPTATION_LANGUAGES).toHaveLength(12);
});
