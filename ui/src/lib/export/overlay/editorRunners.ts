// The band image export as the editor runs it: the editor's "export" mode, its stores fed, the
// result or the failure left for the overlay.
import { get } from 'svelte/store';
import type { ProjectDocument } from '../../document/types';
import { editorMode } from '../../state/projectStores';
import { exportAppearance } from '../exportSettings';
import type { BandExportRequest } from '../requests';
import { exportBandImage, requestedPngScale } from '../engine/bandImage';
import { getVideoCaptureSurface } from '../engine/captureSurface';
import type { Appearance } from '../engine/geometry';
import { addExportHistory } from '../job/history';
import { failureMessage } from '../../text';
import { capturedTiles, emptyProgress, exportCancelRequested, exportError, exportInfo, exportProgress, exportResult, isExporting } from './exportStores';

export async function runBandImageExport(project: ProjectDocument, request: Pick<BandExportRequest, 'pngScale' | 'pngTransparent' | 'folder'>): Promise<void> {
	exportProgress.set({ ...emptyProgress(), kind: 'image' });
	capturedTiles.set([]);
	exportCancelRequested.set(false);
	exportError.set('');
	exportInfo.set('');
	exportResult.set(null);
	isExporting.set(true);
	editorMode.set('export');
	const snapshot = JSON.parse(JSON.stringify(project)) as ProjectDocument;
	try {
		const result = await exportBandImage(
			snapshot,
			exportAppearance() as Appearance,
			{
				pngScale: requestedPngScale(request.pngScale),
				pngTransparent: request.pngTransparent,
				folder: request.folder,
				cancelled: () => get(exportCancelRequested),
				onProgress: (done, total) => exportProgress.update((p) => ({ ...p, prerenderTile: done, prerenderTiles: total })),
				onTileCaptured: (index, canvas, startX, width) => capturedTiles.update((t) => [...t, { index, canvas, startX, width }])
			},
			getVideoCaptureSurface(snapshot, {}, () => exportAppearance() as Appearance)
		);
		if (!result) {
			exportInfo.set('Export annulé.');
		} else {
			exportResult.set(result);
			addExportHistory(result.files, 'image', project.metadata.id);
			exportInfo.set(result.files.length === 1 ? `Image exportée : ${result.files[0].path}` : `${result.files.length} tuiles exportées dans : ${result.directory}`);
		}
	} catch (err) {
		console.error('[Export bande rythmo] Échec:', err);
		exportError.set(failureMessage(err, "L'export de la bande rythmo a échoué."));
	} finally {
		isExporting.set(false);
	}
}
