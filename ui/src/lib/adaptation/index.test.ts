// @vitest-environment node
import { expect, it } from 'vitest';
import * as adaptation from './index';
import { sampleProject } from './fixtures/sample';

it('loads in Node without a window and runs a version from creation to a standalone project', () => {
	const ids = ['v', 'a', 'b', 'c'];
	let project = adaptation.createVersion(sampleProject(), 'fr', 'es', 'Adaptation en espagnol', { newId: () => ids.shift()! });
	expect(adaptation.cueStatus(project, 'v', 'a')).toBe('empty');
	project = adaptation.addAdaptedPhrase(project, 'v', { time: 20, trackId: 0, roleId: 'ana' }, { newId: () => 'd' });
	const preview = adaptation.previewPaste(project, 'v', ['a', 'b', 'c', 'd'], 'Hola\nQué tal\n¿Vienes?\nSí', 'plain');
	project = adaptation.applyPaste(project, preview, { versionId: 'v', ids: ['a', 'b', 'c', 'd'] });
	expect(adaptation.versionCompletion(project, 'v', null, null)).toMatchObject({ total: 4, written: 4, percent: 100 });
	const alone = adaptation.standaloneProject(project, { kind: 'adaptation', versionId: 'v' }, { id: 'n', name: 'Seul' });
	expect(alone.phrases.map((p) => p.text)).toEqual(['Hola', 'Qué tal', '¿Vienes?', 'Sí']);
	expect(adaptation.ADAPTATION_LANGUAGES).toHaveLength(12);
});
