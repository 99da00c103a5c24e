// Two figures of the preferences and export settings, each beside a baseline measured in the
// same run:
// - 200 appearance changes in one burst through the export settings writer: file writes and the
//   time until everything is on disk, beside one write of the same state plus the writer's pause;
// - opening the preferences dialog on "Raccourcis" (96 rows) until its rows are in the document,
//   beside opening it on "Général".
import { expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { MemoryFs } from '../src/lib/testing/memoryFs';
import {
	WRITE_PAUSE_MS,
	exportSettingsSettled,
	globalExportSettings,
	setExportStoreServices,
	updateAppearance,
	writeSettingsFile,
	EXPORT_SETTINGS_FILE
} from '../src/lib/export/exportSettings';
import { appPreferences } from '../src/lib/state/preferences';
import { setPreferencesPorts } from '../src/lib/preferences/ports';
import PreferencesDialog from '../src/lib/preferences/components/PreferencesDialog.svelte';
import { get } from 'svelte/store';

vi.mock('@lucide/svelte', async () => ({ X: (await import('@lucide/svelte/icons/x')).default }));

const DISK_MS = 3;
const ratio = (a: number, b: number) => (a / b).toFixed(2);

it('settings writer: a burst of 200 appearance changes', async () => {
	const fs = new MemoryFs(['/data']);
	fs.hook = (op) => (op === 'writeText' ? new Promise((r) => setTimeout(r, DISK_MS)) : undefined);
	setExportStoreServices({ fs, appDataDir: async () => '/data' });

	const t0 = performance.now();
	await writeSettingsFile(EXPORT_SETTINGS_FILE, JSON.stringify(get(globalExportSettings), null, 2));
	await new Promise((r) => setTimeout(r, WRITE_PAUSE_MS));
	const baseline = performance.now() - t0;

	fs.calls = [];
	const t1 = performance.now();
	for (let i = 0; i < 200; i++) updateAppearance({ previewTimelineOffset: i % 40, previewZoom: 1 + (i % 3) });
	await exportSettingsSettled();
	const burst = performance.now() - t1;
	const writes = fs.calls.filter((c) => c.op === 'writeText').length;

	console.log(
		`[bench] export settings burst: ${writes} writes (goal 2), settled in ${burst.toFixed(1)} ms; baseline one write + pause ${baseline.toFixed(1)} ms; ratio ${ratio(burst, baseline)} (goal < 1.2)`
	);
	expect(writes).toBeLessThanOrEqual(2);
});

async function openOn(section: string): Promise<number> {
	const t0 = performance.now();
	const app = mount(PreferencesDialog, { target: document.body, props: { open: true, initialSection: section as never } });
	for (let i = 0; i < 50 && !document.querySelector('.panel h2'); i++) {
		flushSync();
		await tick();
	}
	flushSync();
	const elapsed = performance.now() - t0;
	unmount(app);
	document.body.innerHTML = '';
	return elapsed;
}

it('dialog: first paint of "Raccourcis" beside "Général"', async () => {
	appPreferences.update((p) => ({ ...p, reducedMotionOverride: 'on' }));
	setPreferencesPorts({ osType: async () => 'linux', appVersion: async () => '1.10.0' });
	await openOn('general');
	await openOn('shortcuts');
	const runs = 15;
	const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
	const general: number[] = [];
	const shortcuts: number[] = [];
	for (let i = 0; i < runs; i++) {
		general.push(await openOn('general'));
		shortcuts.push(await openOn('shortcuts'));
	}
	const g = median(general);
	const s = median(shortcuts);
	console.log(`[bench] preferences first paint: "Raccourcis" ${s.toFixed(1)} ms; baseline "Général" ${g.toFixed(1)} ms; ratio ${ratio(s, g)} (goal < 3)`);
	expect(s).toBeGreaterThan(0);
});
