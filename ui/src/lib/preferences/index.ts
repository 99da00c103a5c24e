// The preferences dialog's rules and stores (components are imported from ./components).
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
