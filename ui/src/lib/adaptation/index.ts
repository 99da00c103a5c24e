// Adaptations of a project's dialogue: versions in other languages written against the VO, their
// links and review states, the commands of the workspace and the clipboard.
//
// Where things are: versions and the VO language `versions.ts`, cue links `sources.ts`, review states
// over a VO index patched from edit to edit `status.ts`, work filters and completion `workFilter.ts`,
// added and adapted phrases `addPhrase.ts`, copy and paste with preview `clipboard.ts`, lanes by role
// `roleLanes.ts`, drag limits `dragClamp.ts`, standalone projects `standalone.ts` and
// `standaloneCreate.ts`, the access and multilingual rules `access.ts`. `components.ts` exports what
// the workspace mounts: `dialogs/` (versions, VO language, tracks, copy options, the track
// distribution) and `panels/` (phrase list, filter, completion meter, inspector, each over the
// `AdaptationHost` of `panels/host.ts`). The workspace is `workspace/`: state and reconciliation
// `state.ts`, `drafts.ts`, `decisions.ts`, commands `workspace.ts`, keys `shortcuts.ts`, the places
// other modules fill `current.ts` (filled from `places/`).
export { ADAPTATION_LANGUAGES, defaultSourceLanguage, languageLabel, requireLanguage, type LanguageOption } from './languages';
export { createVersion, renameVersion, deleteVersion, setSourceLanguage, type CreateVersionOptions } from './versions';
export { setCueSources, addNewSources, type SourceFilters } from './sources';
export { cueStatus, versionStatuses, type ReviewState } from './status';
export {
	filterForWork,
	versionCompletion,
	filterRoleList,
	PLACEHOLDER_TRACK_NAME,
	NEUTRAL_ROLE_COLOR,
	type Completion,
	type FilterRole,
	type IdFilter,
	type WorkView
} from './workFilter';
export { AdaptationError } from '../document/errors';
export {
	adaptationAccess,
	adaptationAccessMessage,
	assertAdaptationAccess,
	isMultilingualProject,
	assertCloudCapable,
	MULTILINGUAL_CLOUD_REFUSAL,
	type AdaptationAccess
} from './access';
export { addAdaptedPhrase, adaptSourcePhrase, ADDED_PHRASE_SECONDS, type AddedPhrasePlace } from './addPhrase';
export {
	copySelection,
	previewPaste,
	applyPaste,
	CLIPBOARD_FORMAT,
	type CopyFormat,
	type CopySide,
	type IdentifiedRow,
	type PastePreview,
	type PasteRow,
	type PasteSelection
} from './clipboard';
export { roleFocusLayout } from './roleLanes';
export { clampDrag, type DragMode } from './dragClamp';
export { standaloneProject, type StandaloneIdentity } from './standalone';
export type { LanguageScope } from '../document/scope';
export { createStandaloneProject, type CreatedStandalone, type StandaloneDeps } from './standaloneCreate';
export { handleReadOnlyTextKey, readOnlyTextKeys } from './readOnlyText';
