// @vitest-environment node
import { describe, expect, it } from 'vitest';

describe('imports entry point', () => {
	it('loads without a window, and its draft placement is the project store’s draft import once app/ connects it', async () => {
		expect(typeof (globalThis as { window?: unknown }).window).toBe('undefined');
		const imports = await import('./index');
		const { ports } = await import('../state/ports');
		for (const name of [
			'isVideoPath',
			'createVideoDropTarget',
			'clampClipRange',
			'isClipRangeValid',
			'clipFilenameFromPath',
			'deleteProjectClipFile',
			'startPreviewRemux',
			'formatDuration',
			'decodeDetxBytes',
			'decodeSubtitleBytes',
			'readPdfDialogueSheet',
			'parseDialogueSheet',
			'allocateDraft',
			'importIssues',
			'applyDialogueDraft',
			'parseSubtitleFile',
			'parseSubtitleContent',
			'importSubtitleCues',
			'importEmbeddedSubtitles'
		]) {
			expect(typeof (imports as Record<string, unknown>)[name], name).toBe('function');
		}
		expect(imports.detxImporter).toBeInstanceOf(imports.DetxImporter);
		expect(imports.subtitleImporter).toBeInstanceOf(imports.SubtitleImporter);
		const draft = { pageCount: 1, roles: [], rows: [], warnings: [] };
		const { connectImports } = await import('../app/importsWiring');
		connectImports();
		await expect(ports.imports.mergeDialogueDraft({} as never, draft, { allowDurationExtension: true })).rejects.toThrow(
			'Sélectionnez au moins une réplique à importer.'
		);
	}, 30_000);
});
