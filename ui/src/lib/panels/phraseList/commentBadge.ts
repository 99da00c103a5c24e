// The comment badge of a phrase row and the inspector's comment count, from the comment index.
import type { PanelCommentsPort } from '../ports';

export interface CommentBadge {
	count: number;
	resolved: boolean;
	title: string;
}

/** The badge of a phrase with comments; null without any (no thread, or an empty one). */
export function commentBadge(port: PanelCommentsPort | null, phraseId: string): CommentBadge | null {
	const c = port?.count(phraseId) ?? null;
	if (!c || !(c.count > 0)) return null;
	const words = `${c.count} commentaire${c.count > 1 ? 's' : ''} sur cette réplique. Ouvrir le fil.`;
	return { count: c.count, resolved: c.resolved, title: c.resolved ? `Fil résolu : ${words}` : words };
}
