// A small project shared by the writers' tests: three roles (one hidden), two loops, a bookmark
// and styled phrases over two tracks.
import { bookmark, loop, makeDoc, phrase, resetIds, role, seg, trackAt } from '../../document/fixtures/builders';
import type { ProjectDocument } from '../../document/types';

export function sampleProject(): ProjectDocument {
	resetIds();
	const doc = makeDoc({
		tracks: [trackAt(0), trackAt(1)],
		totalDuration: 30,
		roles: [
			role({ id: 'r-lea', name: 'Léa', color: '#3366cc', font: 'Helvetica, Arial', sortOrder: 0, performer: 'Anne Roux' }),
			role({ id: 'r-tom', name: 'Tom', color: 'f80', font: '', sortOrder: 1 }),
			role({ id: 'r-off', name: 'Off', color: '#00ff00', sortOrder: 2, isVisible: false })
		],
		loops: [loop('l1', 0, 10, 1, { label: 'Scène 1' }), loop('l2', 10, 20, 2)],
		bookmarks: [bookmark('b1', 10)],
		phrases: [
			phrase({ id: 'p1', roleId: 'r-lea', trackId: 0, startTime: 1.9996, endTime: 3, text: 'Bonjour, ça va ?' }),
			phrase({
				id: 'p2',
				roleId: 'r-tom',
				trackId: 1,
				startTime: 4,
				endTime: 6,
				segments: [seg('Oui {rire} ', 4, 4.8, { runs: [{ start: 0, end: 3, bold: true }] }), seg('Tom & Jerry', 5.3, 6, { runs: [{ start: 0, end: 3, italic: true, underline: true }] })]
			}),
			phrase({ id: 'p3', roleId: 'r-off', trackId: 0, startTime: 7, endTime: 8, text: 'caché' }),
			phrase({ id: 'p4', roleId: 'r-lea', trackId: 0, startTime: 12, endTime: 14.5, text: 'Deux\nlignes' }),
			phrase({ id: 'p5', roleId: 'gone', trackId: 1, startTime: 15, endTime: 16, text: 'Qui ?' })
		]
	});
	doc.metadata.name = 'Le Film';
	doc.video.source = { path: '/films/le film.mp4', filename: 'le film.mp4', duration: 30, fps: 24, dimensions: { width: 1920, height: 1080 } };
	return doc;
}

/** The sample with two short loops and phrases before, between and after them. */
export function outsideLoopsProject(): ProjectDocument {
	const doc = sampleProject();
	const [l1, l2] = doc.loops;
	doc.loops = [
		{ ...l1, startTime: 1.5, endTime: 3.5 },
		{ ...l2, startTime: 12, endTime: 14.5 }
	];
	const [first] = doc.phrases;
	doc.phrases.push(
		{ ...first, id: 'p6', roleId: 'r-lea', startTime: 0.5, endTime: 1, text: 'Avant', segments: [] },
		{ ...first, id: 'p7', roleId: 'r-tom', trackId: 1, startTime: 20, endTime: 21, text: 'Plus tard', segments: [] }
	);
	return doc;
}
