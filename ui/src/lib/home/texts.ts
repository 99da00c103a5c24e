// Texts of the home page's dialogs and notices that depend on numbers, names or dates.
import { SHORT_MONTHS } from '../shell/relativeTime';

export const plural = (n: number, word: string, many = `${word}s`) => (n >= 2 ? many : word);

/** What a removal deletes on this device: the user's own file stays. */
export const removalText = (name: string) =>
	`${name} sera retiré des projets récents. Le fichier d'origine reste intact, mais ses prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil.`;

export const BULK_REMOVAL_TEXT =
	"Ces projets seront retirés des projets récents. Les fichiers d'origine restent intacts, mais leurs prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil.";

/** Sizes of the properties dialog: o, Ko with one decimal, Mo with two. */
export function propertiesSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} o`;
	if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} Ko`;
	return `${(bytes / 1_048_576).toFixed(2)} Mo`;
}

/** Sizes of the versions dialog, in English units. */
export function versionsSize(bytes: number): string {
	if (bytes < 1024) return `${bytes} B`;
	if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
	return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function propertiesDate(d: Date | null | undefined): string {
	if (!d || Number.isNaN(d.getTime())) return '-';
	return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function minutesSeconds(sec: number | null | undefined): string {
	if (!sec || !Number.isFinite(sec)) return '0:00';
	const t = Math.floor(sec);
	return `${Math.floor(t / 60)}:${two(t % 60)}`;
}
