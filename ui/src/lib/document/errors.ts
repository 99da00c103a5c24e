/** Error of the document checks, band commands and adaptation edits. */
export class AdaptationError extends Error {
	readonly code: string;
	constructor(code: string, message: string) {
		super(message);
		this.name = 'AdaptationError';
		this.code = code;
	}
}

export function projectVersionTooNewMessage(fileVersion: string): string {
	return `Ce projet a été créé avec une version plus récente de Velmaris (format ${fileVersion}). Mettez à jour l'application pour l'ouvrir.`;
}

/** Raised on read when the file's major format version is above ours. */
export class ProjectVersionTooNewError extends Error {
	readonly fileVersion: string;
	constructor(fileVersion: string) {
		super(projectVersionTooNewMessage(fileVersion));
		this.name = 'ProjectVersionTooNewError';
		this.fileVersion = fileVersion;
	}
}

export const UNSUPPORTED_FORMAT_MESSAGE = 'Ce format de projet nécessite une version plus récente de Velmaris.';

/** Raised by the version rule when the major version is unreadable or above 3. */
export class ProjectFormatError extends Error {
	constructor() {
		super(UNSUPPORTED_FORMAT_MESSAGE);
		this.name = 'ProjectFormatError';
	}
}

/** The error of a cancelled migration: name "AbortError", message "Aborted". */
export function abortError(): Error {
	const err = new Error('Aborted');
	err.name = 'AbortError';
	return err;
}

export function isAbortError(err: unknown): boolean {
	return err instanceof Error && err.name === 'AbortError';
}
