// The band's content layer painted from a generated project, frame after
// frame, as the editor paints it: one-hour project of 5,000 phrases on 8
// tracks with loops and bookmarks, beside a project holding only the first
// minute's phrases.
import type { Bookmark, Loop, Phrase, Role, Track } from '$lib/document/types';
import { buildBandLayout, type BandLayout } from '$lib/band/layout';
import { IntervalTree } from '$lib/band/intervalTree';
import { buildBandView } from '$lib/band/view';
import { BandViewport } from '$lib/band/viewport';
import { paintContentFrame } from '$lib/band/frame';

const TRACKS = 8;
const PHRASES = 5000;
const DURATION = 3600;
const WIDTH = 1600;
const HEIGHT = 24 + TRACKS * 56;
const POSITIONS = 40;
const FRAMES = 25;
const ROUNDS = 2;
const WORDS = ['alors', 'tu', 'viens', 'ou', 'pas', 'on', 'reprend', 'depuis', 'le', 'début', 'écoute', 'moi', 'bien', 'cette', 'fois'];

function rng(seed: number) {
	let s = seed >>> 0;
	return () => {
		s = (s * 1664525 + 1013904223) >>> 0;
		return s / 2 ** 32;
	};
}

interface Project {
	phrases: Phrase[];
	tracks: Track[];
	roles: Role[];
	loops: Loop[];
	bookmarks: Bookmark[];
}

function generate(): Project {
	const r = rng(42);
	const roles: Role[] = Array.from({ length: TRACKS }, (_, i) => ({
		id: `r${i}`,
		name: ['Alice', 'Bruno', 'Chloé', 'David', 'Élise', 'Farid', 'Gaëlle', 'Hugo'][i],
		color: ['#f87171', '#fb923c', '#facc15', '#4ade80', '#22d3ee', '#60a5fa', '#a78bfa', '#f472b6'][i],
		font: 'sans-serif',
		isVisible: true,
		sortOrder: i
	}));
	const tracks: Track[] = Array.from({ length: TRACKS }, (_, i) => ({ id: i, name: `Piste ${i + 1}`, isVisible: true, isLocked: false, height: 56, roleId: `r${i}` }));
	const phrases: Phrase[] = [];
	const perTrack = PHRASES / TRACKS;
	const slot = DURATION / perTrack;
	for (let t = 0; t < TRACKS; t++) {
		for (let k = 0; k < perTrack; k++) {
			const start = k * slot + r() * slot * 0.3;
			const end = start + slot * (0.35 + r() * 0.3);
			const n = 2 + Math.floor(r() * 5);
			const words = Array.from({ length: n }, () => WORDS[Math.floor(r() * WORDS.length)]);
			const mid = start + (end - start) * (0.4 + r() * 0.2);
			const cut = Math.max(1, Math.floor(n / 2));
			const segments = [
				{ text: words.slice(0, cut).join(' ') + ' ', startTime: start, endTime: mid },
				{ text: words.slice(cut).join(' '), startTime: mid, endTime: end, ...(r() < 0.2 ? { runs: [{ start: 0, end: 3, bold: true as const }] } : {}) }
			];
			phrases.push({
				id: `p${t}-${k}`,
				trackId: t,
				roleId: `r${t}`,
				startTime: start,
				endTime: end,
				startTC: '',
				endTC: '',
				text: words.join(' '),
				formatting: { isBold: false, isItalic: false, hasUnderline: false },
				segments
			});
		}
	}
	const loops: Loop[] = [];
	for (let s = 5, n = 1; s < DURATION; s += 30, n++) {
		loops.push({ id: `l${n}`, label: '', startTime: s, endTime: s + 8 + r() * 10, startTC: '', endTC: '', roleIds: [], autoNumber: n });
	}
	const bookmarks: Bookmark[] = [];
	for (let s = 3, n = 1; s < DURATION; s += 4 + r() * 6, n++) bookmarks.push({ id: `b${n}`, timecode: s, timecodeString: '', label: '' });
	return { phrases, tracks, roles, loops, bookmarks };
}

interface Prepared {
	project: Project;
	layout: BandLayout;
	index: IntervalTree<Phrase>;
}

function prepare(project: Project): Prepared {
	const layout = buildBandLayout({ ...project, laneScale: 1 });
	const index = new IntervalTree<Phrase>();
	index.buildFromItems(project.phrases.map((p) => ({ start: p.startTime, end: p.endTime, value: p })));
	return { project, layout, index };
}

const canvas = document.getElementById('band') as HTMLCanvasElement;
const dpr = 1;
canvas.width = WIDTH * dpr;
canvas.height = HEIGHT * dpr;
canvas.style.width = `${WIDTH}px`;
canvas.style.height = `${HEIGHT}px`;
const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;

function paintAt(p: Prepared, pps: number, time: number): void {
	const vp = new BandViewport({ pixelsPerSecond: pps, width: WIDTH, height: HEIGHT, totalDuration: DURATION });
	vp.scrollTo(time * pps);
	vp.recomputeVisibility();
	const vm = buildBandView({
		vp,
		width: WIDTH,
		height: HEIGHT,
		bgIsLight: false,
		scale: 1,
		fps: 25,
		phrases: p.project.phrases,
		index: p.index,
		layout: p.layout,
		loops: p.project.loops,
		bookmarks: p.project.bookmarks,
		playheadTime: time
	});
	ctx.clearRect(0, 0, WIDTH, HEIGHT);
	paintContentFrame(ctx, vm);
}

function timeBatch(p: Prepared, pps: number, base: number): number {
	const t0 = performance.now();
	for (let f = 0; f < FRAMES; f++) paintAt(p, pps, base + f / 25);
	// Reading one pixel makes the canvas finish its drawing inside the measured time.
	ctx.getImageData(0, 0, 1, 1);
	return (performance.now() - t0) / FRAMES;
}

/**
 * Per-frame milliseconds at each position (25 frames timed together: the clock is coarse),
 * the two projects alternating position by position so a busy moment of the machine falls on both.
 */
function measure(a: Prepared, b: Prepared, pps: number): [number[], number[]] {
	const ta: number[] = [];
	const tb: number[] = [];
	for (let i = 0; i < POSITIONS; i++) {
		const base = (i * 60) / POSITIONS;
		if (i % 2 === 0) {
			ta.push(timeBatch(a, pps, base));
			tb.push(timeBatch(b, pps, base));
		} else {
			tb.push(timeBatch(b, pps, base));
			ta.push(timeBatch(a, pps, base));
		}
	}
	return [ta, tb];
}

function stats(values: number[]) {
	const sorted = [...values].sort((a, b) => a - b);
	const q = (x: number) => sorted[Math.min(sorted.length - 1, Math.floor(x * sorted.length))];
	return { median: q(0.5), p95: q(0.95) };
}

declare global {
	interface Window {
		__bandPaintBench: () => unknown;
	}
}

window.__bandPaintBench = () => {
	const full = generate();
	const minute: Project = { ...full, phrases: full.phrases.filter((p) => p.startTime < 61 + WIDTH / 200) };
	const big = prepare(full);
	const small = prepare(minute);
	const results: Record<string, unknown> = { phrases: full.phrases.length, minutePhrases: minute.phrases.length };
	for (const zoom of [1, 5]) {
		const pps = 200 * zoom;
		// Warm the text layouts and the measuring caches of both projects first: one frame a position.
		for (const p of [big, small]) for (let i = 0; i < POSITIONS; i++) paintAt(p, pps, (i * 60) / POSITIONS);
		ctx.getImageData(0, 0, 1, 1);
		// Each position keeps the best of its rounds: a pause of the shared machine is not the band's cost.
		let b: number[] = [];
		let s: number[] = [];
		for (let round = 0; round < ROUNDS; round++) {
			const [rb, rs] = measure(big, small, pps);
			b = round === 0 ? rb : b.map((v, i) => Math.min(v, rb[i]));
			s = round === 0 ? rs : s.map((v, i) => Math.min(v, rs[i]));
		}
		results[`zoom${zoom}`] = { full: stats(b), minute: stats(s) };
	}
	return results;
};
