// The media playback and audio client as the rest of the interface uses it.
//
// Where things are: the video owner `projectVideo.ts`, its loader `videoLoader.ts` and the editor's
// face of it `editorMedia.ts`; proxy jobs `proxyJobs.ts`, `proxyCalls.ts`; the shared video host in
// `components/`, its stores `sharedVideoStores.ts` (writable here alone) and its read-only face
// `sharedVideoFace.ts` over `elementWrapper.ts`; frames after a move `framePresent.ts`, the stall
// reload `stallWatch.ts`, HLS audio `hlsAudioChoice.ts`, `stemRendition.ts`; the native engine
// `nativeAudioPlayer.ts`, `nativePlayerSession.ts`, `nativePictureSync.ts`, `nativeAudioService.ts`;
// the mix plan `projectPlan.ts`, `planFeed.ts`; the output session `outputSession.ts`; cloud media
// `cloudMedia.ts`.
export { NativeAudioPlayer, nativeCloseChain, type NativePlayerConfig, type PictureElement } from './nativeAudioPlayer';
export { nativeAudioService, createNativeAudioService, pageRelease, type NativeAudioService } from './nativeAudioService';
export * from './nativeTypes';
export { wrap, attach, hasNativePlayer, clockAdvancing, audiblePosition, isNativePlayerAttached, videoClockAdvancing } from './elementWrapper';
export {
	buildProjectPlan,
	placeTake,
	takesMix,
	missingMediaSummary,
	missingNotice,
	envelopeView,
	planShape,
	activeMixHelpers,
	PlanError,
	type PlanOptions
} from './projectPlan';
export { analyseVoiceOverMask, setRoleCut, setOverlapCut } from './voiceOverMask';
export { PlanFeed, EnvelopeUpdater } from './planFeed';
export { OutputSession, outputSession, outputService, nextGeneration } from './outputSession';
export {
	getMediaServerUrl,
	mediaServerFileUrl,
	mediaUrlForPath,
	mediaUrlForPathAsync,
	cloudMediaLocalPath
} from './mediaUrls';
export { createJobEventFilter } from './jobEvents';
export { proxyJobState, proxyJobs, PROXY_PRESETS, presetFor, playableEnd, clampToPlayable } from './proxyJobs';
export { videoLoader, videoOnlyPlayback, VideoLoader, VideoLoadSuperseded, type PlaybackResolution, type ResolvedPlayback } from './videoLoader';
export { projectVideo, ProjectVideo, applyLoadResult, resolveChosenFile, type VideoChoice, type VideoShowOutcome } from './projectVideo';
export { proxyService, requestProxyDialog, proxyDialogOpen, proxySuggestion, resetProxySuggestion, generateProxyForProject } from './proxyService';
export * from './sharedVideo';
export { sharedVideo, type SharedVideoFace } from './sharedVideoFace';
export { trackList, embeddedTrackLabel, stemKindLabel, customVoiceOverLabel, previewAudioChoice } from './trackLabels';
export {
	resolveWaveformLoadSource,
	resolveLocalOriginalPath,
	resolveLocalStemPath,
	resolveStemForLocalPlayback,
	projectWithLocalStemPaths,
	MEDIA_UNAVAILABLE_MESSAGE,
	setWaveformSourcePorts
} from './waveformSource';
export { reserve as reservePreviewOutput, resolvePin as resolveAlsaPin, clearPin as clearAlsaPin, previewHolds } from './previewHold';
export { replaceDocumentMedia, replaceLocalSource, remapStemPaths } from './projectRewrites';
export { scrubController, scrubTime } from './scrub';
export { transportKeyAction, STUTTER_TEXTS } from './transportKeys';
export { initVideoEmbeddedSource as initEmbeddedAudioSources } from '../state/projectSettingsOps';

/** Invoke wrappers of the proxy commands. */
export { startRemux, extractSubtitleTrack } from './proxyCalls';

export { default as SharedVideoHost } from './components/SharedVideoHost.svelte';
export { default as VideoPanel } from './components/VideoPanel.svelte';
export { default as Transport } from './components/Transport.svelte';
export { default as ProxyToast } from './components/ProxyToast.svelte';
export { default as ProxyDialog } from './components/ProxyDialog.svelte';
export { default as AudioDeviceLostDialog } from './components/AudioDeviceLostDialog.svelte';
export { default as PreferencesSectionAudio } from './components/PreferencesSectionAudio.svelte';
export { default as AudioTab } from './components/AudioTab.svelte';
export { default as RoleMaskEditor } from './components/RoleMaskEditor.svelte';
export { default as NativePreview } from './components/NativePreview.svelte';
export { default as ProxySuggestionToast } from './components/ProxySuggestionToast.svelte';
export { default as SyncDiagnosticDialog } from './components/SyncDiagnosticDialog.svelte';
export { playbackCloudPorts, setPlaybackCloudPorts, cloudStreamReload } from './cloudPorts';
export { resolveCloudMediaForPlayback, playbackMode, type CloudMediaForPlayback } from './cloudMedia';
