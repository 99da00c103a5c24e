import { describe, expect, it } from 'vitest';
import { REPLACE_TO_IMPORT_MS, VIDEO_CHANGE_REFUSED, VideoChoiceFlow } from './videoChoiceFlow.svelte';

function setup(
	o: { video?: string | null; dismissed?: boolean; picked?: string | null; exportBusy?: () => boolean; separatedStemsCount?: (id: string) => number } = {}
) {
	const seen = { notices: [] as string[], picks: 0, later: [] as Array<{ run: () => void; ms: number }> };
	const flow = new VideoChoiceFlow({
		projectId: () => 'P1',
		currentVideoPath: () => o.video ?? null,
		replaceDismissed: () => o.dismissed ?? false,
		pickFile: async () => {
			seen.picks++;
			return o.picked === undefined ? '/films/b.mp4' : o.picked;
		},
		notice: (m) => seen.notices.push(m),
		later: (run, ms) => seen.later.push({ run, ms }),
		exportBusy: o.exportBusy ?? (() => false),
		separatedStemsCount: o.separatedStemsCount ?? (() => 0)
	});
	const shown = () => ({ confirm: flow.confirmOpen, import: flow.importOpen, incoming: flow.incoming });
	return { flow, seen, shown };
}

describe('choosing the video of the open project', () => {
	it.each([
		{ name: 'a project without video opens the import dialog', video: null, dismissed: false, confirm: false, import: true },
		{ name: 'a project with a video asks to replace it first', video: '/films/a.mp4', dismissed: false, confirm: true, import: false },
		{ name: 'a dismissed confirmation goes straight to the import dialog', video: '/films/a.mp4', dismissed: true, confirm: false, import: true }
	])('$name', async ({ video, dismissed, confirm, import: imp }) => {
		const { flow, seen, shown } = setup({ video, dismissed });
		await flow.pick();
		expect(seen.picks).toBe(1);
		expect(shown()).toEqual({ confirm, import: imp, incoming: '/films/b.mp4' });
		expect(seen.notices).toEqual([]);
	});

	it('refuses the file dialog and a dropped file while an export or a publication runs', async () => {
		const { flow, seen, shown } = setup({ video: '/films/a.mp4', exportBusy: () => true });
		await flow.pick();
		flow.choose('/films/dropped.mov');
		expect(seen.picks).toBe(0);
		expect(shown()).toEqual({ confirm: false, import: false, incoming: '' });
		expect(seen.notices).toEqual([VIDEO_CHANGE_REFUSED, VIDEO_CHANGE_REFUSED]);
	});

	it('shows the stems of the replaced source and opens the import dialog after "Remplacer"', () => {
		const asked: string[] = [];
		const { flow, seen, shown } = setup({ video: '/films/a.mp4', separatedStemsCount: (id) => (asked.push(id), 3) });
		flow.choose('/films/b.mp4');
		expect([flow.stemsCount, asked]).toEqual([3, ['P1']]);
		flow.confirmOpen = false;
		flow.replaceConfirmed();
		expect(shown().import).toBe(false);
		expect(seen.later.map((l) => l.ms)).toEqual([REPLACE_TO_IMPORT_MS]);
		seen.later[0].run();
		expect(shown()).toEqual({ confirm: false, import: true, incoming: '/films/b.mp4' });
	});

	it('does not open the import dialog when an export started during the confirmation', () => {
		let running = false;
		const { flow, seen } = setup({ video: '/films/a.mp4', exportBusy: () => running });
		flow.choose('/films/b.mp4');
		flow.confirmOpen = false;
		flow.replaceConfirmed();
		running = true;
		seen.later[0].run();
		expect(flow.importOpen).toBe(false);
		expect(seen.notices).toEqual([VIDEO_CHANGE_REFUSED]);
	});

	it('ignores a second file while a dialog is open, and a cancelled file dialog', async () => {
		const { flow, shown } = setup();
		flow.choose('/films/first.mp4');
		flow.choose('/films/second.mp4');
		await flow.pick();
		expect(shown()).toEqual({ confirm: false, import: true, incoming: '/films/first.mp4' });
		const cancelled = setup({ picked: null });
		await cancelled.flow.pick();
		expect(cancelled.shown()).toEqual({ confirm: false, import: false, incoming: '' });
	});
});
