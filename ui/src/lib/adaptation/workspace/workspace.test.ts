import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { applyBandCommand } from '../../document/bandCommand';
import { AdaptationError } from '../../document/errors';
import type { ProjectDocument } from '../../document/types';
import { createVersion } from '../versions';
import { projectWithSpanish } from '../fixtures/sample';
import { AdaptationWorkspace, type WorkspaceDeps } from './workspace';
import { SOURCE_LANGUAGE } from './state';

/** A workspace over an in-memory project with a history of whole documents. */
function harness(start: ProjectDocument = withItalian(projectWithSpanish()), over: Partial<WorkspaceDeps> = {}) {
	let project = start;
	const past: ProjectDocument[] = [];
	const labels: string[] = [];
	const notices: string[] = [];
	let playhead = 0;
	const commit = (next: ProjectDocument, base: ProjectDocument, label: string) => {
		if (base !== project) throw new AdaptationError('STALE_PROJECT', 'Le projet a changé.');
		if (next === base) return false;
		past.push(project);
		labels.push(label);
		project = next;
		ws.reconcile(project);
		return true;
	};
	const deps: WorkspaceDeps = {
		project: () => project,
		commitBand: (scope, command, label) => commit(applyBandCommand(project, scope, command), project, label),
		commitDocument: commit,
		undo: () => {
			const prev = past.pop();
			if (!prev) return false;
			labels.pop();
			project = prev;
			ws.reconcile(project);
			return true;
		},
		redo: () => false,
		playhead: () => playhead,
		seek: (t) => void (playhead = t),
		playRange: () => {},
		rolls: () => ({ pre: 0, post: 0 }),
		notice: (m) => void notices.push(m),
		writeClipboard: async () => {},
		flushEditor: () => true,
		chooseFile: async () => null,
		createStandalone: async () => ({}),
		focusInspector: () => {},
		...over
	};
	const ws = new AdaptationWorkspace(deps);
	return {
		ws,
		deps,
		labels,
		notices,
		get project() {
			return project;
		},
		/** Someone else edits the project (another panel, a collaborator). */
		replace(next: ProjectDocument) {
			project = next;
			ws.reconcile(project);
		},
		setPlayhead: (t: number) => void (playhead = t)
	};
}

function withItalian(p: ProjectDocument): ProjectDocument {
	const ids = ['it-v', 'it1', 'it2', 'it3'];
	return createVersion(p, 'fr', 'it', 'Adattamento', { newId: () => ids.shift()! });
}

const phraseOf = (p: ProjectDocument, versionId: string, id: string) => p.adaptation!.versions.find((v) => v.id === versionId)!.phrases.find((x) => x.id === id)!;
const banner = (ws: AdaptationWorkspace) => {
	let b: string | null = null;
	ws.banner.subscribe((v) => (b = v))();
	return b;
};

describe('switching the edited version with a draft', () => {
	const cases: { name: string; meanwhile: ((h: ReturnType<typeof harness>) => void) | null; switched: boolean; banner: string | null }[] = [
		{ name: 'saves a dirty draft as one undo step, then switches', meanwhile: null, switched: true, banner: null },
		{
			name: 'refuses and keeps the draft when the phrase changed meanwhile',
			meanwhile: (h) =>
				h.replace(
					applyBandCommand(h.project, { kind: 'adaptation', versionId: 'es-v' }, {
						kind: 'replace-cues',
						deleteIds: [],
						upserts: [{ ...phraseOf(h.project, 'es-v', 'es1'), text: 'Otro', segments: [{ text: 'Otro', startTime: 1, endTime: 3 }] }]
					})
				),
			switched: false,
			banner: 'La réplique a changé. Votre brouillon est conservé dans l’inspecteur.'
		},
		{
			name: 'refuses and keeps the draft when the phrase was deleted meanwhile',
			meanwhile: (h) =>
				h.replace(applyBandCommand(h.project, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'replace-cues', deleteIds: ['es1'], upserts: [] })),
			switched: false,
			banner: 'Cette réplique a été supprimée. Copiez votre brouillon avant de continuer.'
		}
	];
	it.each(cases)('$name', ({ meanwhile, switched, banner: expected }) => {
		const h = harness();
		expect(h.ws.chooseLanguage('es-v')).toBe(true);
		h.ws.selectTarget(['es1']);
		h.ws.typeDraft('es1', 'Hola');
		meanwhile?.(h);
		const before = h.project;
		expect(h.ws.chooseLanguage('it-v')).toBe(switched);
		expect(banner(h.ws)).toBe(expected);
		if (switched) {
			expect(h.ws.current().versionId).toBe('it-v');
			expect(phraseOf(h.project, 'es-v', 'es1').text).toBe('Hola');
			expect(h.labels.at(-1)).toBe('Modifier l’adaptation');
			h.deps.undo();
			expect(phraseOf(h.project, 'es-v', 'es1').text).toBe('');
		} else {
			expect(h.project).toBe(before);
			expect(h.ws.current().versionId).toBe('es-v');
			expect(h.ws.draftOf('es1')?.text).toBe('Hola');
		}
	});

	it('the VO keeps the version id and turns the workspace off; an unknown version is refused', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.setCompare(true);
		h.ws.chooseLanguage(SOURCE_LANGUAGE);
		expect(h.ws.current()).toMatchObject({ active: false, compareSource: false, versionId: 'es-v' });
		expect(h.ws.chooseLanguage('gone')).toBe(false);
		expect(banner(h.ws)).toBe('Cette version n’existe plus.');
	});
});

describe('adding a phrase at the playhead', () => {
	it.each([
		{ name: 'a one-role filter gives that role, whatever the selected phrase plays', roleIds: ['bob'], select: 'es1', role: 'bob' },
		{ name: 'the selected phrase keeps its role when the filter holds it', roleIds: ['bob', 'ana'], select: 'es1', role: 'ana' },
		{ name: 'without a filter the track’s role, else the selected phrase’s', roleIds: null, select: 'es2', role: 'bob' }
	])('$name', ({ roleIds, select, role }) => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.setCompare(true);
		h.ws.update({ focusMode: 'role', roleIds: roleIds ? [...roleIds] : null });
		h.ws.update({ roleIds: null });
		h.ws.selectTarget([select]);
		h.ws.update({ roleIds: roleIds ? [...roleIds] : null });
		if (roleIds && !roleIds.includes(phraseOf(h.project, 'es-v', select).roleId!)) expect(h.ws.current().targetIds).toEqual([]);
		h.setPlayhead(20);
		expect(h.ws.addCue()).toBe(true);
		const [added] = h.ws.current().targetIds;
		expect(phraseOf(h.project, 'es-v', added)).toMatchObject({ roleId: role, startTime: 20, endTime: 22 });
	});

	it('a filter that selects no role refuses', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.setCompare(true);
		h.ws.update({ roleIds: [] });
		const before = h.project;
		expect(h.ws.addCue()).toBe(false);
		expect(h.project).toBe(before);
	});
});

describe('"Découper au curseur"', () => {
	it.each([
		{ playhead: 2, offered: true },
		{ playhead: 1, offered: false },
		{ playhead: 3, offered: false },
		{ playhead: 5, offered: false }
	])('playhead at $playhead s over a phrase of 1–3 s: offered $offered', ({ playhead, offered }) => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.selectTarget(['es1']);
		h.setPlayhead(playhead);
		expect(h.ws.sliceOffer() !== null).toBe(offered);
		const before = h.project;
		expect(h.ws.splitSelection()).toBe(offered);
		if (!offered) expect(h.project).toBe(before);
		else expect(h.project.adaptation!.versions[0].phrases).toHaveLength(4);
	});

	it('the text index is the phrase length times the elapsed fraction', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.selectTarget(['es1']);
		h.ws.typeDraft('es1', 'Hola amigo');
		h.setPlayhead(1.5);
		expect(h.ws.flushDraft()).toBe(true);
		expect(h.ws.sliceOffer()).toEqual({ id: 'es1', time: 1.5, textIndex: 3 });
	});
});

describe('copying', () => {
	it.each([
		{ name: 'plain, without comparison', compare: false, format: 'plain' as const, expected: 'Uno\nDos' },
		{ name: 'identified, beside the VO', compare: true, format: 'identified' as const, expected: null }
	])('a refused clipboard opens "Copie manuelle" with exactly that text ($name)', async ({ compare, format }) => {
		let offered: string | null = null;
		const h = harness(undefined, {
			writeClipboard: async (t) => {
				offered = t;
				throw new Error('refusé');
			}
		});
		h.ws.chooseLanguage('es-v');
		if (compare) {
			h.ws.setCompare(true);
			// "Options de copie" starts on the VO; the adaptation's texts are chosen here.
			expect(get(h.ws.copySide)).toBe('source');
			h.ws.copySide.set('target');
		}
		h.ws.copyFormat.set(format);
		h.ws.selectTarget(['es1']);
		h.ws.typeDraft('es1', 'Uno');
		h.ws.selectTarget(['es2', 'es1']);
		h.ws.typeDraft('es1', 'x');
		h.ws.discardDraft('es1');
		h.deps.commitBand({ kind: 'adaptation', versionId: 'es-v' }, {
			kind: 'replace-cues',
			deleteIds: [],
			upserts: [{ ...phraseOf(h.project, 'es-v', 'es2'), text: 'Dos', segments: [{ text: 'Dos', startTime: 4, endTime: 6 }] }]
		}, 'x');
		expect(await h.ws.copy()).toBe(false);
		let manual: { text: string } | null = null;
		h.ws.manualCopy.subscribe((v) => (manual = v))();
		expect(manual).not.toBeNull();
		expect(manual!.text).toBe(offered);
		if (format === 'plain') expect(offered).toBe('Uno\nDos');
		else expect(JSON.parse(offered!).rows.map((r: { text: string }) => r.text)).toEqual(['Uno', 'Dos']);
		expect(h.notices).not.toContain('Textes copiés.');
	});

	it('an accepted copy says "Textes copiés." and opens nothing', async () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.selectTarget(['es1']);
		expect(await h.ws.copy()).toBe(true);
		expect(h.notices).toContain('Textes copiés.');
	});
});

describe('reconciling with the project', () => {
	it('a deleted version gives way to the first one, clearing its selection and track filter', () => {
		const h = harness();
		h.ws.chooseLanguage('it-v');
		h.ws.setCompare(true);
		h.ws.update({ focusMode: 'track', trackIds: [1] });
		h.ws.selectTarget(['it2']);
		const adaptation = h.project.adaptation!;
		h.replace({ ...h.project, adaptation: { ...adaptation, versions: adaptation.versions.filter((v) => v.id !== 'it-v') } });
		expect(h.ws.current()).toMatchObject({ versionId: 'es-v', targetIds: [], trackIds: null, active: true });
	});

	it('selections keep only the phrases the filter still shows', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.setCompare(true);
		h.ws.selectTarget(['es1', 'es2']);
		h.ws.update({ roleIds: ['bob'] });
		expect(h.ws.current().targetIds).toEqual(['es2']);
	});
});

describe('the band’s port beside the VO', () => {
	it('routes each phrase to its side; a commit saves the draft first and refuses when it cannot', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		h.ws.setCompare(true);
		const port = h.ws.getEditingPort()!;
		expect(port.forCue!('vo1')!.readOnly).toBe(true);
		expect(port.forCue!('es1')!.readOnly).toBe(false);
		expect(port.groups!.map((g) => [g.title, g.detail])).toEqual([
			['VO', 'Français'],
			['ES', 'Adaptation en espagnol']
		]);
		port.select(['es1']);
		h.ws.typeDraft('es1', 'Hola');
		const move = (id: string) => ({ ...phraseOf(h.project, 'es-v', id), startTime: 11, endTime: 12, segments: [{ text: '', startTime: 11, endTime: 12 }] });
		port.commit({ kind: 'replace-cues', deleteIds: [], upserts: [{ ...move('es2'), trackId: 3 }] }, { label: 'Recaler les répliques' });
		expect(h.labels.slice(-2)).toEqual(['Modifier l’adaptation', 'Recaler les répliques']);
		expect(phraseOf(h.project, 'es-v', 'es1').text).toBe('Hola');
		expect(phraseOf(h.project, 'es-v', 'es2')).toMatchObject({ startTime: 11, trackId: 1 });

		h.ws.typeDraft('es1', 'Hola otra vez');
		h.replace(applyBandCommand(h.project, { kind: 'adaptation', versionId: 'es-v' }, { kind: 'replace-cues', deleteIds: ['es1'], upserts: [] }));
		const before = h.project;
		expect(() => port.commit({ kind: 'replace-cues', deleteIds: ['es3'], upserts: [] })).toThrow('Enregistrez ou récupérez le brouillon avant de continuer.');
		expect(h.project).toBe(before);
		expect(banner(h.ws)).toBe('Cette réplique a été supprimée. Copiez votre brouillon avant de continuer.');
	});
});

describe('the host the panels act through', () => {
	it('a draft typed in a panel is saved by the next action, and reads stale once its phrase changed', () => {
		const h = harness();
		h.ws.chooseLanguage('es-v');
		const host = h.ws.panelHost();
		host.select(['es2']);
		host.draft.begin('es2');
		host.draft.update('es2', 'Hola tú');
		expect(host.draft.state('es2')).toEqual({ text: 'Hola tú', before: '', dirty: true, stale: false });
		host.commit((p) => createVersion(p, 'fr', 'de', 'Fassung'), 'Créer une version');
		expect(h.labels.slice(-2)).toEqual(['Modifier l’adaptation', 'Créer une version']);
		expect(phraseOf(h.project, 'es-v', 'es2').text).toBe('Hola tú');
		expect(host.draft.state('es2')).toBeNull();
	});
});
