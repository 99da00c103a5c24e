import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { isDialogDismissed, resetDismissedDialogs } from '../state/preferences';
import ReplaceVideoDialog from './ReplaceVideoDialog.svelte';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
	resetDismissedDialogs();
});

const warning = () => document.querySelector('.warn')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('.dlg-footer button')].find((b) => b.textContent?.trim() === label)!;

async function show(separatedStemsCount: number, handlers = { onConfirm: vi.fn(), onCancel: vi.fn() }) {
	mounted = mount(ReplaceVideoDialog, {
		target: document.body,
		props: { open: true, incomingPath: 'C:\\films\\ep02 v2.mov', separatedStemsCount, ...handlers }
	});
	flushSync();
	await tick();
	return handlers;
}

describe('replace video confirmation', () => {
	it.each([
		{ stems: 0, want: null },
		{ stems: 1, want: "1 stem séparé seront supprimés car ils correspondent à l'ancienne piste audio." },
		{ stems: 3, want: "3 stems séparés seront supprimés car ils correspondent à l'ancienne piste audio." }
	])('names the incoming file and warns about $stems separated stems', async ({ stems, want }) => {
		await show(stems);
		expect(document.body.textContent).toContain('ep02 v2.mov');
		expect(warning()).toBe(want);
	});

	it('"Remplacer" with "Ne plus demander" records the dismissal; "Annuler" only cancels', async () => {
		const first = await show(0);
		button('Annuler').click();
		flushSync();
		expect([first.onConfirm.mock.calls.length, first.onCancel.mock.calls.length, isDialogDismissed('replace-video')]).toEqual([0, 1, false]);
		unmount(mounted!);
		document.body.innerHTML = '';

		const second = await show(0);
		document.querySelector<HTMLInputElement>('.again input')!.click();
		flushSync();
		button('Remplacer').click();
		flushSync();
		expect([second.onConfirm.mock.calls.length, second.onCancel.mock.calls.length]).toEqual([1, 0]);
		expect(isDialogDismissed('replace-video')).toBe(true);
	});
});
