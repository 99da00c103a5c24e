// Services of other modules the band editing calls, each with a "not present" default: the
// playback client fills `playback` (the shared video itself is read through playback/'s face,
// the band's drawing rate is `drawRate.ts`),
// collaboration fills `locks`, the export settings fill
// `exportRange`, the comment threads `comments` and the
// collaboration presence `presence`, and proofreading `spelling`.
import type { WaveformSource } from '../band/waveform';
import type { LazyLoader } from '../shell/lazySlots';

export interface TimelinePlaybackPort {
	/** A shared playback session is joined or hosted (the band then leaves the video alone). */
	inSharedSession(): boolean;
	/** The audio the waveform describes, its files found on this computer, or null when there is none. */
	resolveWaveformLoadSource(args: { projectId: string; kind: 'mix' | 'voice' }): Promise<WaveformSource | null>;
}

export interface LockHolder {
	userId: string;
	displayName: string;
	color: string;
}

export interface TimelineLocksPort {
	/** Who holds a phrase's lock when it is someone else, else null. */
	heldByOther(phraseId: string): LockHolder | null;
	acquire(phraseId: string, takeOver?: boolean): boolean;
	release(phraseId: string): void;
}

export interface CommentsPort {
	/** Open and resolved comments on a phrase. */
	counts(phraseId: string): { open: number; resolved: number };
	openThread(phraseId: string): void;
}

export interface PresencePort {
	/** The collaborators' playback: whose playhead is where and who follows whom. */
	snapshot(): { localUserId: string; times: ReadonlyMap<string, number>; follows: ReadonlyMap<string, string>; connected: ReadonlySet<string> } | null;
	colorOf(userId: string): string;
	/** Called whenever the snapshot changes; returns the unsubscribe. */
	subscribe(fn: () => void): () => void;
	/** The collaborators' cursor markers over the band ({scrollOffset, pixelsPerSecond, playhead}). */
	overlay: LazyLoader | null;
	/** The following and session chips beside the band. */
	chips: LazyLoader | null;
}

export interface ExportRangePort {
	resolve(projectId: string, total: number, fps: number): { startSec: number; endSec: number } | null;
	set(projectId: string, range: { startSec: number; endSec: number }): void;
}

/** One spelling or grammar issue in a checked text (offsets in code units). */
export interface SpellIssue {
	start: number;
	end: number;
	word: string;
	/** "grammar", or the spelling checker's own kind. */
	type: string;
	message?: string;
	ruleId?: string;
	suggestions: string[];
}

/** The proofreading client the inline editor marks words with; absent, nothing is marked. */
export interface SpellingPort {
	/** Issues of a text; `onPartial` may receive earlier, partial lists. */
	check(text: string, onPartial: (issues: SpellIssue[]) => void): Promise<SpellIssue[]>;
	ignoreWord(word: string): void | Promise<void>;
	addWord(word: string): void | Promise<void>;
	/** `label` names the rule in the list of ignored rules (its message). */
	ignoreRule(ruleId: string, label?: string): void | Promise<void>;
}

export interface TimelinePorts {
	playback: TimelinePlaybackPort;
	locks: TimelineLocksPort;
	exportRange: ExportRangePort;
	comments: CommentsPort;
	presence: PresencePort;
	spelling: SpellingPort;
}

function defaults(): TimelinePorts {
	return {
		playback: { inSharedSession: () => false, resolveWaveformLoadSource: async () => null },
		locks: { heldByOther: () => null, acquire: () => true, release: () => {} },
		exportRange: { resolve: () => null, set: () => {} },
		comments: { counts: () => ({ open: 0, resolved: 0 }), openThread: () => {} },
		presence: { snapshot: () => null, colorOf: () => '#8b5cf6', subscribe: () => () => {}, overlay: null, chips: null },
		spelling: { check: async () => [], ignoreWord: () => {}, addWord: () => {}, ignoreRule: () => {} }
	};
}

export const timelinePorts: TimelinePorts = defaults();

export function setTimelinePorts(next: { [K in keyof TimelinePorts]?: Partial<TimelinePorts[K]> }): void {
	for (const key of Object.keys(next) as Array<keyof TimelinePorts>) Object.assign(timelinePorts[key], next[key]);
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Back to the unfilled ports. */
	reset(): void {
		const d = defaults();
		for (const key of Object.keys(d) as Array<keyof TimelinePorts>) timelinePorts[key] = d[key] as never;
	}
};

/** The notice shown when a phrase is being edited by someone else. */
export function lockNoticeText(holder: LockHolder): string {
	return `${holder.displayName} édite cette réplique.`;
}
