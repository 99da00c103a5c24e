// What the user is told when a take cannot be written: the cause in French, read from the
// system's error number that the back end's text carries ("… (os error 28)"), never the
// system's own words (they go to the log) nor the microphone's advice.
import { errorText } from '../../text/errors';

export const WRITE_FAILED_TEXT = "La prise n'a pas pu être enregistrée sur le disque.";
export const DISK_FULL_TEXT = "Disque plein : la prise n'a pas pu être enregistrée. Libérez de la place sur le disque, puis réessayez.";
export const READ_ONLY_TEXT = "Disque en lecture seule : la prise n'a pas pu être enregistrée. Vérifiez le disque des données de Velmaris, puis réessayez.";
export const ACCESS_DENIED_TEXT =
	"Accès refusé : la prise n'a pas pu être enregistrée dans le dossier des prises. Vérifiez les droits de ce dossier, puis réessayez.";

// ENOSPC, EDQUOT; EROFS; EACCES, EPERM.
const BY_ERRNO: Record<number, string> = { 28: DISK_FULL_TEXT, 122: DISK_FULL_TEXT, 30: READ_ONLY_TEXT, 13: ACCESS_DENIED_TEXT, 1: ACCESS_DENIED_TEXT };

/** The French message of a failed take write. */
export function takeWriteErrorText(err: unknown): string {
	const errno = /\(os error (\d+)\)/.exec(errorText(err))?.[1];
	return (errno !== undefined && BY_ERRNO[Number(errno)]) || WRITE_FAILED_TEXT;
}

/** A take that could not be written: already told (the take waits for its retry), not the microphone's failure. */
export class TakeWriteFailed extends Error {
	constructor(text: string) {
		super(text);
		this.name = 'TakeWriteFailed';
	}
}
