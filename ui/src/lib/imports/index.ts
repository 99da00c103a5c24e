// Imports into a project: videos, DETX scripts, PDF dialogue sheets and subtitles.
// Loads without a window: components live beside it and are imported by their pages.
export * from './video';
// Listed rather than starred: the services' and ports' `testing` objects stay out of the folder's face.
export {
	importServices,
	deleteProjectClipFile,
	type RemuxStart,
	type SubtitleTrackInfo,
	type ImportServices
} from './services';
export * from './previewRemux';
export * from './detx';
export * from './subtitles';
export * from './subtitleImport';
export * from './pdfSheet';
export { readPdfDialogueSheet, collectPageGraphics, setPdfLibraryLoader, isAbortError } from './pdfReader';
export * from './drafts';
