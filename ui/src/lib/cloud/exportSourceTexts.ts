// The words of the export's media source dialog and of its download toast.
import type { MediaState } from './cloudMedia';

export function onlineSourceHint(status: MediaState): string {
	if (status === 'ready') return "Qualité limitée à la version en ligne (720p), téléchargée avant l'export.";
	if (status === 'preparing') return 'Version en ligne en préparation : réessayez dans quelques instants.';
	return 'Version en ligne indisponible pour le moment.';
}

export const PREP_TEXT = "La version en ligne (720p) est téléchargée avant l'export.";
export const PREP_CANCELLING_TEXT = "Annulation en cours : le téléchargement s'arrête dans un instant.";
