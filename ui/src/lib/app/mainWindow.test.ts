import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { connectEditorImports } from './mainWindow';
import { hasEditorSlot } from '../editor/slots';
import { openProjectFileFromMenu, testing as menuOperationsTesting } from '../editor/menubar/operations';
import { editorImportRequest } from '../imports/editorWiring';

afterEach(() => {
	menuOperationsTesting.reset();
	vi.restoreAllMocks();
});

describe('the editor page', () => {
	it('gets the five import slots, and a DETX file chosen through "Ouvrir…" goes to its import', async () => {
		connectEditorImports();
		for (const slot of ['pdf-import-dialog', 'subtitle-import-dialog', 'detx-import-dialog', 'file-drop-overlay', 'replace-video-dialog'] as const) {
			expect(hasEditorSlot(slot)).toBe(true);
		}
		const opened = vi.fn(async () => true);
		menuOperationsTesting.use({ openDialog: async () => '/scripts/Ep01.DETX', openProjectFile: opened });
		await openProjectFileFromMenu();
		expect(get(editorImportRequest)).toMatchObject({ kind: 'detx', path: '/scripts/Ep01.DETX' });
		expect(opened).not.toHaveBeenCalled();
	});
});
