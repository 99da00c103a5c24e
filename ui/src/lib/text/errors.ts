/**
 * The text of a caught failure: an Error's message, a back-end error record's `message`, a string
 * as it is, anything else through String().
 */
export function errorText(err: unknown): string {
	if (err instanceof Error) return err.message;
	if (err && typeof err === 'object' && 'message' in err) return String((err as { message: unknown }).message);
	return String(err);
}
