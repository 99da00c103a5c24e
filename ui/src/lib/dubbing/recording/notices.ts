// The notice shown above the takes list after a take: what the recording had to cut, and what
// never reached it.
import { stallNotice } from './stalls';

/** Under this much missing sound the take is still in step with the picture to the ear. */
const MISSING_NOTICE_SEC = 0.25;

/** The missing-sound notice, or null under the threshold. */
function missingSoundNotice(missingSec: number): string | null {
	if (!(missingSec >= MISSING_NOTICE_SEC)) return null;
	const s = missingSec.toFixed(1).replace('.', ',');
	return `Le son du micro est arrivé en retard : ${s} s manquent dans la prise, dont la fin n'est plus synchrone avec l'image. Réenregistrez-la.`;
}

/** Both notices of a take, or null when neither applies. */
export function takeNotice(removedSec: number, missingSec: number): string | null {
	const parts = [stallNotice(removedSec), missingSoundNotice(missingSec)].filter((p): p is string => p !== null);
	return parts.length > 0 ? parts.join(' ') : null;
}
