// The export settings and presets: stores, operations and the pure rules behind them.
//
// Where things are: settings and presets `exportSettings.ts`, `presets.ts`, `settingsModel.ts`,
// ranges `range.ts`, `rangeView.ts`, writer loops `writerLoop.ts`, names `names.ts`; the request
// value a dialog builds and the entry points that run it (`requests.ts`, `entryPoints.ts`); the
// document writers `writers/` (SubRip, ASS, RTF, DETX, the PDFs); the dialogs `dialog/` (export
// dialog and the shell the dub export shares, range picker and preview, appearance, output file);
// the band video export `engine/` (geometry and colours, the file plan `plan.ts`, sound
// `audio.ts`, tiles `tiles.ts` painted by `tileWorkers.ts` over `tilePaint.ts`, the runs
// `videoExport.ts`, the back end's commands `backend.ts`); its job `job/` (state, background run
// `background.ts`, history, live preview); `overlay/` (stage, the job toast the dub export
// shares, history dialog, the exported-video viewer).
export * from './range';
export * from './settingsModel';
// Listed rather than starred: each module's `testing` object stays out of the folder's face.
export {
	EXPORT_SETTINGS_FILE,
	WRITE_PAUSE_MS,
	RANGE_WRITE_DELAY_MS,
	exportStoreServices,
	writeSettingsFile,
	globalExportSettings,
	includeAudio,
	loadExportSettings,
	updateAppearance,
	updateLastUsed,
	updateLastUsedOptions,
	resetProjectScopedExportOptions,
	setLastOutputFolder,
	getProjectRange,
	setProjectRange,
	clearProjectRange,
	adoptLegacyExportRange,
	resolveProjectRange,
	lockExportAppearance,
	unlockExportAppearance,
	exportAppearance,
	exportSidebarWidth,
	bootstrapFromLegacyProject,
	type ExportStoreServices
} from './exportSettings';
export {
	EXPORT_PRESETS_FILE,
	PRESETS_VERSION,
	PRESET_APPEARANCE_FIELDS,
	exportPresets,
	defaultPresetId,
	migratePreset,
	loadExportPresets,
	createExportPreset,
	updateExportPreset,
	applyExportPreset,
	applyDefaultPresetOnOpen,
	renameExportPreset,
	deleteExportPreset,
	setDefaultExportPreset,
	appliedPresetModified,
	presetFileName,
	exportAllPresets,
	exportOnePreset,
	presetsOfDocument,
	mergeImportedPresets,
	importPresets,
	type ExportPreset,
	type PresetProjectPort
} from './presets';
export * from './presetView';
export { createWriterLoop, type WriterLoop } from './writerLoop';
// The export engine's pure rules and helpers (they load in Node).
export { exportBaseName, safeFileName } from './names';
export {
	TILE_WIDTH,
	outputSizeFor,
	layoutSizeFor,
	outputScaleFor,
	exportBandLayout,
	computeBandGeometry,
	maxStripWidth,
	chunkCountFor,
	stripDensityFor,
	placeBand,
	placeVideo,
	type ExportBandLayout,
	type BandGeometry
} from './engine/geometry';
export { parseRgb, resolveCssColors } from './engine/colors';
export { estimateExportBytes, formatEstimatedSize, planAudioJobs, countExportScope } from './engine/estimates';
export { ExportOutputDirMissingError, describeRemainingFiles } from './engine/folders';
export { hasExportableAudio, exportVolume } from './engine/audio';
export { chunkFrames } from './engine/videoExport';
export { bandImageScale, bandTileWidth, cutTiles } from './engine/bandImage';
export { createEtaEstimator, updateEtaEstimate, formatRemainingTime, formatElapsedTime } from './job/eta';
export { formatTimecode, formatSize, formatSpeed, formatPhaseDuration } from './job/format';
export { newClipFilename } from './clipCommands';
// The document writers' pure texts and the range picker's arithmetic.
export * from './rangeView';
export { renderSrt, renderAss } from './writers/subtitles';
export { renderRtf } from './writers/rtf';
export { renderDetx } from './writers/detx';
export { renderCroisillePdf } from './writers/croisillePdf';
export { renderCachetsPdf, renderSheetsPdf } from './writers/actorsPdf';
export { feeStatement, timecodeSheets } from './writers/billing';
export { writeDocument, type DocumentKind } from './writers/documents';
