// The project document: format, checks, migration and the pure functions on
// phrases, segments and runs.
export * from './types';
export * from './errors';
export * from './timecode';
export * from './version';
export * from './template';
export * from './serialise';
export * from './checks';
// Listed rather than starred: the module's `testing` object stays out of the folder's face.
export {
	MIGRATION_BATCH,
	nextDisplayFrame,
	setMigrationServices,
	normalizePhrase,
	migrateProjectChunked,
	STRUCTURE_ERROR_MESSAGE,
	ProjectStructureError,
	readProjectDocument,
	type FrameYield,
	type MigrationServices,
	type MigrationOptions
} from './migrate';
export * from './runs';
export * from './segments';
export * from './phrase';
export * from './fingerprint';
export * from './bandCommand';
export { canonicalLanguageTag, NON_LANGUAGE_TAGS } from './language';
export { deepCopy } from './clone';
export { newId, nowIso } from './ids';
