// How much one item of collaboration may weigh, on both sides of the room: one operation's JSON
// text, one phrase's text, one comment's body, and the frames that carry them. A frame over its
// bound is refused from its length alone, before any parse, so one oversized peer message never
// holds the page; snapshots (the whole shared document) are bounded per item instead.
/** The joined operation texts of one outgoing batch (a longer operation travels alone). */
export const BATCH_TEXT_BUDGET = 512 * 1024;
/** One operation's JSON text, in UTF-16 code units (the sender refuses longer ones too). */
export const OP_TEXT_LIMIT = 256 * 1024;
/** A phrase's text: far more than a band can show for one phrase. */
export const PHRASE_TEXT_LIMIT = 10_000;
/** The service's comment limit. */
export const COMMENT_BODY_LIMIT = 4_000;

/** Frames that carry operations: a full batch, or one operation alone, and their envelope. */
const OPS_FRAME_LIMIT = BATCH_TEXT_BUDGET + OP_TEXT_LIMIT + 16 * 1024;
/** A comment event: the body at its limit with its thread, excerpt and mentions. */
const COMMENT_FRAME_LIMIT = 64 * 1024;
/** Presence, cursors, locks and the rest. */
const OTHER_FRAME_LIMIT = 1024 * 1024;

export const RECEIVED_OP_TOO_LARGE =
	"Une modification reçue d'un collaborateur est trop volumineuse : elle a été ignorée.";
export const RECEIVED_COMMENT_TOO_LARGE = 'Un commentaire reçu est trop long : il a été ignoré.';

export type OversizedKind = 'operation' | 'comment' | 'message';

const TYPE_AT_START = /^\s*\{\s*"type"\s*:\s*"([A-Za-z_:]{1,32})"/;

/** The `type` a frame announces in its first bytes, when it does. */
function leadingType(text: string): string | null {
	return TYPE_AT_START.exec(text.slice(0, 96))?.[1] ?? null;
}

/**
 * What a frame of this length would be refused as, or null when it may be parsed. Only a
 * snapshot may exceed the bound of the other messages.
 */
export function oversizedFrame(text: string): OversizedKind | null {
	if (text.length <= COMMENT_FRAME_LIMIT) return null;
	const type = leadingType(text);
	// A snapshot is the whole shared document: its items are bounded one by one once read.
	if (type === 'snapshot' || (type === null && text.includes('"type":"snapshot"'))) return null;
	if (type === 'comment') return 'comment';
	if (type === 'op' || type === 'ops') return text.length > OPS_FRAME_LIMIT ? 'operation' : null;
	return text.length > OTHER_FRAME_LIMIT ? 'message' : null;
}

/** A phrase whose text (or one of its segments' texts) is longer than a phrase may hold. */
export function phraseTooLong(p: unknown): boolean {
	if (typeof p !== 'object' || p === null) return false;
	const { text, segments } = p as { text?: unknown; segments?: unknown };
	if (typeof text === 'string' && text.length > PHRASE_TEXT_LIMIT) return true;
	if (!Array.isArray(segments)) return false;
	let total = 0;
	for (const s of segments) {
		const t = typeof s === 'object' && s !== null ? (s as { text?: unknown }).text : undefined;
		if (typeof t === 'string') total += t.length;
		if (total > PHRASE_TEXT_LIMIT) return true;
	}
	return false;
}
