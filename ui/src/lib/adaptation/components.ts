// The adaptation's panels and dialogs, for the workspace that mounts them. Each takes the
// workspace's `AdaptationHost` (`storeAdaptationHost` answers it from the store alone).
export { default as AddVersionDialog } from './dialogs/AddVersionDialog.svelte';
export { default as SourceLanguageDialog } from './dialogs/SourceLanguageDialog.svelte';
export { default as RenameVersionDialog } from './dialogs/RenameVersionDialog.svelte';
export { default as DeleteVersionDialog } from './dialogs/DeleteVersionDialog.svelte';
export { default as VersionTracksDialog } from './dialogs/VersionTracksDialog.svelte';
export { default as CopyOptionsDialog } from './dialogs/CopyOptionsDialog.svelte';
export { default as VersionDialogs, type VersionDialog } from './dialogs/VersionDialogs.svelte';
export { default as TrackDistributionDialog } from './dialogs/TrackDistributionDialog.svelte';
export { default as VersionPhraseList } from './panels/VersionPhraseList.svelte';
export { default as WorkFilterControl } from './panels/WorkFilterControl.svelte';
export { default as CompletionMeter } from './panels/CompletionMeter.svelte';
export { default as AdaptationInspector } from './panels/AdaptationInspector.svelte';
export { storeAdaptationHost, storeDrafts, commitOnStore, withPlainText, type AdaptationHost, type DraftEditor, type DraftState } from './panels/host';
