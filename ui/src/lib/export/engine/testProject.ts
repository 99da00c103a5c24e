// A small project document for the export tests: two tracks, two roles, a few phrases.
import { buildProjectTemplate } from '../../document/template';
import type { Phrase, ProjectDocument } from '../../document/types';

export function phrase(id: string, trackId: number, roleId: string, startTime: number, endTime: number): Phrase {
	return {
		id,
		trackId,
		roleId,
		startTime,
		endTime,
		startTC: '',
		endTC: '',
		text: id,
		formatting: { isBold: false, isItalic: false, hasUnderline: false },
		segments: []
	};
}

export function exportProject(over: Partial<ProjectDocument> = {}): ProjectDocument {
	const doc = buildProjectTemplate('Mon Film');
	doc.metadata.id = 'p1';
	doc.timeline.totalDuration = 60;
	doc.timeline.tracks = doc.timeline.tracks.slice(0, 2).map((t, i) => ({ ...t, id: i }));
	while (doc.timeline.tracks.length < 2) doc.timeline.tracks.push({ ...doc.timeline.tracks[0], id: doc.timeline.tracks.length });
	doc.roles = [
		{ id: 'a', name: 'Alice', color: '#ff0000', font: 'serif', isVisible: true, sortOrder: 0 },
		{ id: 'b', name: 'Bob', color: '#00ff00', font: '', isVisible: true, sortOrder: 1 }
	];
	doc.phrases = [phrase('x', 0, 'a', 1, 3), phrase('y', 1, 'b', 5, 8), phrase('z', 0, 'a', 20, 22)];
	doc.video.source = { path: '/media/film.mp4', filename: 'film.mp4', duration: 60, fps: 25, dimensions: { width: 1920, height: 1080 } };
	return Object.assign(doc, over);
}
