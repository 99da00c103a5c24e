// The user inbox under a burst of live mentions: 1,000 "mention" messages of the user stream
// put into an inbox that holds 1,000 already, beside one "snapshot" message of the 2,000 in the
// same run (goal under 3×). Each side is read from its JSON text, as it arrives, and ends with
// the inbox as a view reads it.
import { get } from 'svelte/store';
import { handleStreamMessage } from '../src/lib/cloud/userStream';
import { mentionInbox, testing } from '../src/lib/cloud/notificationInbox';
import { median, time } from './edit.bench';

const HELD = 1000;
const LIVE = 1000;
const ROUNDS = 30;
const GOAL = 3;

const mention = (n: number) => ({
	commentId: `comment-${n}`,
	projectId: `project-${n % 7}`,
	projectName: `Épisode ${n % 7}`,
	phraseId: `phrase-${n}`,
	phraseExcerpt: 'Tu crois vraiment que ça va marcher ?',
	authorId: `user-${n % 13}`,
	authorName: `Auteur ${n % 13}`,
	bodyExcerpt: `@Camille regarde la réplique ${n}`,
	createdAt: '2026-03-01T10:00:00.000Z'
});

const socket = { send: () => {} };
const snapshot = (mentions: unknown[]) => JSON.stringify({ type: 'snapshot', invites: [], mentions });

export function run(): boolean {
	const held = snapshot(Array.from({ length: HELD }, (_, i) => mention(i)));
	const live = Array.from({ length: LIVE }, (_, i) => JSON.stringify({ type: 'mention', mention: mention(HELD + i) }));
	const whole = snapshot(Array.from({ length: HELD + LIVE }, (_, i) => mention(i)));

	const bursts: number[] = [];
	const snapshots: number[] = [];
	for (let r = 0; r < ROUNDS; r++) {
		testing.reset();
		handleStreamMessage(socket, held);
		bursts.push(
			time(() => {
				for (const text of live) handleStreamMessage(socket, text);
				if (get(mentionInbox).mentions.length !== HELD + LIVE) throw new Error('live mentions lost');
			})
		);
		testing.reset();
		snapshots.push(
			time(() => {
				handleStreamMessage(socket, whole);
				if (get(mentionInbox).mentions.length !== HELD + LIVE) throw new Error('snapshot lost');
			})
		);
	}
	testing.reset();
	const burst = median(bursts);
	const base = median(snapshots);
	const ratio = burst / base;
	const ok = ratio < GOAL;
	console.log(`[inbox-bench] median of ${ROUNDS}`);
	console.log(
		`[inbox-bench] ${LIVE} live mentions into ${HELD} ${burst.toFixed(2).padStart(8)} ms   snapshot of ${HELD + LIVE} ${base.toFixed(2)} ms   ratio ${ratio.toFixed(2)} goal < ${GOAL} ${ok ? 'ok' : 'MISSED'}`
	);
	return ok;
}
