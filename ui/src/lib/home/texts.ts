// Texts of the home page's dialogs and notices that depend on numbers, names or dates.
import { SHORT_MONTHS } from '../shell/relativeTime';

export { plural, propertiesSize, versionsSize } from '../text/sizes';
export { minutesSeconds } from '../text/durations';

/** What a removal deletes on this device: the user's own file stays. */
export const removalText = (name: string) =>
	`${name} sera retiré des projets récents. Le fichier d'origine reste intact, mais ses prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil.`;

export const BULK_REMOVAL_TEXT =
	"Ces projets seront retirés des projets récents. Les fichiers d'origine restent intacts, mais leurs prises enregistrées, extraits vidéo, pistes séparées et versions précédentes seront supprimés de cet appareil.";

const two = (n: number) => String(n).padStart(2, '0');

export function propertiesDate(d: Date | null | undefined): string {
	if (!d || Number.isNaN(d.getTime())) return '-';
	return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}
