import { ProjectFormatError, ProjectVersionTooNewError } from './errors';

/** Version written while the document has no adaptation. */
export const VERSION_WITHOUT_ADAPTATION = '2.7.0';
/** Version written once an adaptation exists. */
export const VERSION_WITH_ADAPTATION = '3.0.0';
export const HIGHEST_MAJOR = 3;

function versionText(v: unknown): string {
	return typeof v === 'string' ? v : String(v ?? '');
}

/**
 * The version a document must carry. Throws `ProjectFormatError` when the
 * major number is unreadable or above 3.
 */
export function targetVersion(version: unknown, hasAdaptation: boolean): string {
	const text = versionText(version);
	const parts = text.split('.');
	const num = (i: number) => (parts[i] === undefined || parts[i].trim() === '' ? NaN : Number(parts[i]));
	const major = num(0);
	if (!Number.isFinite(major) || major > HIGHEST_MAJOR) throw new ProjectFormatError();
	if (major === 3) return text;
	if (major === 2 && !hasAdaptation) {
		const minor = num(1);
		const patch = num(2);
		if (minor > 7 || (minor === 7 && patch > 0)) return text;
	}
	return hasAdaptation ? VERSION_WITH_ADAPTATION : VERSION_WITHOUT_ADAPTATION;
}

/** First number of a version, read leniently (unreadable counts as 0). */
function lenientMajor(version: string): number {
	const n = parseInt(version.split('.')[0] ?? '', 10);
	return Number.isFinite(n) ? n : 0;
}

/** First step of every read: refuses a newer major format. Non-objects pass. */
export function assertNotNewerFormat(value: unknown): void {
	if (!value || typeof value !== 'object' || Array.isArray(value)) return;
	const meta = (value as { metadata?: unknown }).metadata;
	if (!meta || typeof meta !== 'object') return;
	const version = (meta as { version?: unknown }).version;
	if (typeof version !== 'string') return;
	if (lenientMajor(version) > HIGHEST_MAJOR) throw new ProjectVersionTooNewError(version);
}
