// The home listing recomputed on one search keystroke: 5,000 rows in 50 series, listing, order
// and counts, beside the plain filter and sort of the same rows.
import { homeCounts, pageListing, type HomeRow, type ViewValues } from '../src/lib/home/listing';
import { filterProjects, statusCatalogue } from '../src/lib/state/statuses';

const ROWS = 5000;
const SERIES = 50;
const ROUNDS = 60;

function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

export async function run(): Promise<{ ratio: number }> {
	const catalogue = statusCatalogue();
	const statuses = ['en-preparation', 'doublage', 'termine', null];
	const series = Array.from({ length: SERIES }, (_, i) => ({ id: `s${i}`, name: `Série ${i}` }));
	const rows: HomeRow[] = Array.from({ length: ROWS }, (_, i) => ({
		id: `p${i}`,
		name: `Projet ${i} épisode ${i % 97}`,
		path: `/home/user/Projets/Projet ${i}.rezeru`,
		status: statuses[i % 4],
		lastOpened: new Date(1_700_000_000_000 - i * 60_000),
		seriesId: i % 3 === 0 ? `s${i % SERIES}` : null
	}));
	const keystrokes = ['p', 'pr', 'pro', 'proj', 'proje', 'projet', 'projet 1', 'projet 12'];
	const view = (search: string): ViewValues => ({
		statusFilter: 'all',
		workspaceFilter: 'all',
		sortMode: 'recent',
		sortDir: 'desc',
		search,
		openSeriesId: null,
		catalogue
	});
	const listing = (search: string) => {
		const v = view(search);
		pageListing(rows, series, v, () => false);
		homeCounts(rows, v, () => false);
	};
	const baseline = (search: string) => filterProjects(rows, { search, sortMode: 'recent', sortDir: 'desc', catalogue });
	for (let i = 0; i < 5; i++) for (const k of keystrokes) (listing(k), baseline(k));
	const ours: number[] = [];
	const base: number[] = [];
	for (let r = 0; r < ROUNDS; r++) {
		const k = keystrokes[r % keystrokes.length];
		let t = performance.now();
		listing(k);
		ours.push(performance.now() - t);
		t = performance.now();
		baseline(k);
		base.push(performance.now() - t);
	}
	const o = median(ours);
	const b = median(base);
	console.log(`[home-bench] ${ROWS} rows in ${SERIES} series, median of ${ROUNDS} keystrokes`);
	console.log(`[home-bench] listing + counts ${o.toFixed(2)} ms   baseline filterProjects ${b.toFixed(2)} ms   ratio ${(o / b).toFixed(2)}x (goal < 3x)`);
	return { ratio: o / b };
}
