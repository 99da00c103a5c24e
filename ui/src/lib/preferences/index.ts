// The preferences dialog's rules and stores (components are imported from ./components).
//
// Where things are: the dialog and its sections `sections.ts` with `components/`, shortcut drafts
// `shortcutDrafts.ts`, the video cache controller `cache.ts`, the update section `update.ts`, the
// native audio section `nativeAudio.ts`, folders `folders.ts`, ports `ports.ts`.
export * from './sections';
export * from './choice';
export * from './stepper';
export * from './shortcutDrafts';
export * from './cache';
export * from './speed';
export * from './update';
export * from './general';
export * from './nativeAudio';
export { preferencesPorts, setPreferencesPorts, type PreferencesPorts, type SectionLoader } from './ports';
export * from './folders';
export * from './about';
