/**
 * The text of a caught failure: an Error's message, a back-end error record's `message`, a string
 * as it is, anything else through String().
 */
export function errorText(err: unknown): string {
	if (err instanceof Error) return err.message;
	if (err && typeof err === 'object' && 'message' in err) return String((err as { message: unknown }).message);
	return String(err);
}

/** The message of a failure: the error's text, a string, the JSON of an object, else a default. */
export function failureMessage(err: unknown, fallback: string): string {
	if (err instanceof Error && err.message.trim()) return err.message;
	if (typeof err === 'string' && err.trim()) return err;
	if (err && typeof err === 'object' && !(err instanceof Error)) {
		try {
			return JSON.stringify(err, null, 2);
		} catch {
			// not writable
		}
	}
	return fallback;
}
