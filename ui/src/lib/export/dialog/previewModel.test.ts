import { describe, expect, it } from 'vitest';
import { loop, makeDoc, phrase, role, trackAt } from '../../document/fixtures/builders';
import { compactionText, exportSummary, loopChipLabel, loopPreviewProject } from './previewModel';

describe('loop preview', () => {
	const doc = makeDoc({
		tracks: [trackAt(0), trackAt(1), trackAt(2)],
		roles: [role({ id: 'a', isVisible: true }), role({ id: 'b', isVisible: true })],
		loops: [loop('l1', 0, 10, 1, { label: 'Entrée' }), loop('l2', 20, 30, 12), loop('l3', 40, 50, 3, { roleIds: ['b'] })],
		phrases: [
			phrase({ id: 'p1', roleId: 'a', trackId: 0, startTime: 1, endTime: 2 }),
			phrase({ id: 'p2', roleId: 'b', trackId: 2, startTime: 3, endTime: 4 }),
			phrase({ id: 'p3', roleId: 'a', trackId: 1, startTime: 41, endTime: 42 })
		]
	});
	it('keeps the phrases of the loop and the tracks that hold them', () => {
		const v = loopPreviewProject(doc, doc.loops[0]);
		expect(v.project.phrases.map((p) => p.id)).toEqual(['p1', 'p2']);
		expect(v.project.timeline.tracks.map((t) => t.id)).toEqual([0, 2]);
		expect([v.shown, v.hidden]).toEqual([2, 1]);
		expect(doc.timeline.tracks).toHaveLength(3);
	});
	it("draws nothing of a loop whose roles have no phrase in it, like its export", () => {
		const v = loopPreviewProject(doc, doc.loops[2]);
		expect(v.project.phrases).toEqual([]);
		expect([v.shown, v.hidden]).toEqual([0, 3]);
	});
	it.each([
		[2, 1, 'Bande compactée : 2 pistes affichées, 1 masquée.'],
		[1, 0, 'Bande compactée : 1 piste affichée, 0 masquées.'],
		[1, 3, 'Bande compactée : 1 piste affichée, 3 masquées.'],
		[0, 3, 'Bande vide : aucune réplique dans cette boucle.']
	])('%i shown, %i hidden: %s', (shown, hidden, text) => {
		expect(compactionText(shown, hidden)).toBe(text);
	});
	it('names a loop chip by its number on three digits and its label', () => {
		expect([loopChipLabel(doc.loops[0]), loopChipLabel(doc.loops[1])]).toEqual(['B001 Entrée', 'B012 sans nom']);
	});
});

describe('toolbar summary', () => {
	it.each([
		['video', { videoQuality: 'ultra', videoFps: 90 }, '9:16', ['Vidéo', '4K', '90fps', '9∶16']],
		['video', {}, '16:9', ['Vidéo', '1080p HQ', '60fps', '16∶9']],
		['image', {}, '16:9', ['Bande rythmo', 'PNG']],
		['rtf', {}, '16:9', ['Bande rythmo', 'RTF']],
		['srt', {}, '16:9', ['Bande rythmo', 'SRT']]
	])('%s %j', (category, options, format, parts) => {
		expect(exportSummary(category, options, format)).toEqual(parts);
	});
});
