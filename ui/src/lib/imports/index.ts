// Imports into a project: videos, DETX scripts, PDF dialogue sheets and subtitles.
// Loads without a window: components live beside it and are imported by their pages.
//
// Where things are: video `video.ts` with its dialog `VideoImportDialog.svelte`, state
// `videoImportState.svelte.ts`, the editor's choice `videoChoiceFlow.svelte.ts`, sections
// `videoImportSections.ts` and the clip extract `clipExtraction.svelte.ts`; DETX `detx.ts`; PDF
// dialogue sheets `pdfReader.ts`, `pdfSheet.ts`, `pdfImportState.svelte.ts`; subtitles `subtitles.ts`,
// `subtitleImport.ts`, `subtitleChoices.ts`; the host's commands `services.ts`; the editor's
// import dialogs' flows `editorWiring.ts` and their places in `editor/`.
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
