import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mountPanel, settle, type MountedPanel } from '../../panels/testing/mountPanel';
import * as sync from '../cloudSync';
import CloudConflictDialog from './CloudConflictDialog.svelte';

let dialog: MountedPanel | null = null;

beforeEach(() => sync.testing.reset());
afterEach(() => {
	dialog?.destroy();
	dialog = null;
});

describe('the conflict dialog', () => {
	it('does not blame another device for a change another member made, and keeps each label on one line', async () => {
		sync.markCloud('p1', 'editor');
		sync.openConflict('p1', 4);
		dialog = mountPanel(CloudConflictDialog, { projectId: 'p1', loadProject: () => {} });
		await settle();
		const text = document.body.textContent?.replace(/\s+/g, ' ') ?? '';
		expect(text).toContain('Ce projet a été modifié depuis votre dernière synchronisation, par un autre membre ou sur un autre appareil.');
		for (const id of ['conflict-pull', 'conflict-push']) {
			const button = document.querySelector(`[data-testid="${id}"]`) as HTMLElement;
			expect(button.classList.contains('conflict-btn')).toBe(true);
		}
	});
});
