// Keeps the editor's native player fed with the plan of the open project: a full plan when its
// shape changes (at most one every 500 ms, the latest one, as a player re-stages each of them),
// only the changed envelopes (80 ms after the last change) when a role mask moves.
import type { ProjectDocument } from '../document/types';
import type { NativeAudioPlayer, PlayerClock } from './nativeAudioPlayer';
import { defaultClock } from './nativeAudioPlayer';
import type { EnvelopePoint, ProjectPlan } from './nativeTypes';
import {
	PlanError,
	buildProjectPlan,
	envelopeView,
	missingMediaSummary,
	missingNotice,
	planShape,
	type MissingSummary
} from './projectPlan';

const ENVELOPE_DELAY_MS = 80;
/** The shortest time between two plans of a new shape sent to one player. */
const SHAPE_INTERVAL_MS = 500;

type EnvelopeTarget = Pick<NativeAudioPlayer, 'setEnvelope'>;

/** Sends, 80 ms after the last change, the envelopes that differ from the ones last sent. */
export class EnvelopeUpdater {
	private sent = new Map<string, string>();
	private pending: Map<string, EnvelopePoint[] | null> | null = null;
	private timer: unknown = null;

	constructor(
		private player: EnvelopeTarget,
		private clock: PlayerClock = defaultClock,
		private delay = ENVELOPE_DELAY_MS
	) {}

	reset(envelopes: Map<string, EnvelopePoint[] | null>, player: EnvelopeTarget = this.player): void {
		this.player = player;
		this.cancel();
		this.sent = new Map([...envelopes].map(([id, env]) => [id, JSON.stringify(env)]));
	}

	push(view: Map<string, EnvelopePoint[] | null>): void {
		this.pending = view;
		if (this.timer !== null) this.clock.clearTimeout(this.timer);
		this.timer = this.clock.setTimeout(() => this.flush(), this.delay);
	}

	cancel(): void {
		if (this.timer !== null) this.clock.clearTimeout(this.timer);
		this.timer = null;
		this.pending = null;
	}

	private flush(): void {
		this.timer = null;
		const view = this.pending;
		this.pending = null;
		if (!view) return;
		for (const [id, env] of view) {
			const text = JSON.stringify(env);
			if (this.sent.get(id) === text) continue;
			this.sent.set(id, text);
			void this.player.setEnvelope(id, env);
		}
	}
}

export interface PlanFeedPorts {
	fileExists(path: string): Promise<boolean>;
	notify(message: string): void;
	/** The project's cloud media bundle and the stem ids it offers, or null. */
	cloudMediaBundle(projectId: string): Promise<{ bundle: string; stemIds: string[] } | null>;
	isCloudProject(projectId: string): boolean;
}

export interface FeedContext {
	/** The dubbing workspace drives the player: takes are mixed over its base. */
	dubbing: boolean;
	cloud: boolean;
	/** Shared video source path standing for the document's video path, when one is set. */
	sourcePath: string | null;
	mutedTakeIds?: readonly string[];
	/** The phrase being recorded, with the rolls around it. */
	recording?: { start: number; end: number } | null;
	/** Bumps the player retry when the cloud bundle differs from the player's. */
	recreatePlayer?: () => void;
}

type FeedPlayer = Pick<NativeAudioPlayer, 'setPlan' | 'setEnvelope' | 'blockPlan' | 'useCloudBundle'>;

const CLOUD_WAIT_MS = 5000;

export class PlanFeed {
	private existence = new Map<string, boolean | 'asking'>();
	private existenceProject: string | null = null;
	private lastShape: string | null = null;
	private lastPlayer: FeedPlayer | null = null;
	private lastSummary = new Map<string, string>();
	private cloudStems = new Map<string, { bundle: string; stemIds: string[] } | null | 'asking'>();
	private readonly envelopes: EnvelopeUpdater;
	private latest: { doc: ProjectDocument; ctx: FeedContext; player: FeedPlayer } | null = null;
	private shapeSentAt = -Infinity;
	private shapeTimer: unknown = null;
	private waitingPlan: { plan: ProjectPlan; player: FeedPlayer } | null = null;

	constructor(
		private ports: PlanFeedPorts,
		private clock: PlayerClock = defaultClock
	) {
		this.envelopes = new EnvelopeUpdater({ setEnvelope: async () => {} }, clock);
	}

	dispose(): void {
		this.envelopes.cancel();
		this.dropWaitingPlan();
		this.latest = null;
	}

	update(doc: ProjectDocument, ctx: FeedContext, player: FeedPlayer): void {
		this.latest = { doc, ctx, player };
		const projectId = doc.metadata.id;
		if (this.existenceProject !== projectId) {
			this.existence.clear();
			this.existenceProject = projectId;
		}
		const paths = [
			...(doc.audio?.stems ?? []).map((s) => s.filePath),
			...(doc.dubbing?.takes ?? []).map((t) => t.filePath)
		].filter((p): p is string => !!p);
		let unknown = false;
		for (const path of new Set(paths)) {
			const known = this.existence.get(path);
			if (known === undefined) {
				this.existence.set(path, 'asking');
				this.ports.fileExists(path).then(
					(yes) => this.answered(projectId, path, yes),
					() => this.answered(projectId, path, false)
				);
			}
			if (known === undefined || known === 'asking') unknown = true;
		}
		if (unknown) return;
		const missingFiles = paths.filter((p) => this.existence.get(p) === false);

		let cloudStemIds: string[] = [];
		const missingReady = (doc.audio?.stems ?? []).filter(
			(s) => s.kind !== 'original' && s.status === 'ready' && (!s.filePath || missingFiles.includes(s.filePath))
		);
		if (!ctx.cloud && missingReady.length > 0 && this.ports.isCloudProject(projectId)) {
			const key = `${projectId}|${missingReady.map((s) => s.id).sort().join(',')}`;
			const known = this.cloudStems.get(key);
			if (known === undefined) {
				this.cloudStems.set(key, 'asking');
				const timeout = new Promise<null>((resolve) => this.clock.setTimeout(() => resolve(null), CLOUD_WAIT_MS));
				Promise.race([this.ports.cloudMediaBundle(projectId).catch(() => null), timeout]).then((answer) => {
					this.cloudStems.set(key, answer);
					this.rerun();
				});
				return;
			}
			if (known === 'asking') return;
			if (known) {
				if (!player.useCloudBundle(known.bundle)) {
					ctx.recreatePlayer?.();
					return;
				}
				const missingIds = new Set(missingReady.map((s) => s.id));
				cloudStemIds = known.stemIds.filter((id) => missingIds.has(id));
			}
		}

		const muted = new Set(ctx.mutedTakeIds ?? []);
		if (ctx.recording) {
			const { start, end } = ctx.recording;
			for (const t of doc.dubbing?.takes ?? []) {
				const from = t.anchorTime + t.offset;
				if (from < end && from + t.duration > start) muted.add(t.id);
			}
		}
		const mediaKeys = new Map(paths.map((p) => [p, p]));
		const videoPath = doc.video?.source?.path;
		if (videoPath) mediaKeys.set(videoPath, ctx.sourcePath || videoPath);
		const options = {
			generation: 1,
			sampleRate: 48_000,
			mediaKeys,
			cloud: ctx.cloud,
			cloudStemIds,
			includeTakes: ctx.dubbing,
			reference: ctx.dubbing ? ('dubbing' as const) : ('active' as const),
			mutedTakeIds: [...muted],
			missingFiles
		};
		this.noticeMissing(projectId, missingMediaSummary(doc, options), this.ports.isCloudProject(projectId));
		let plan;
		try {
			plan = buildProjectPlan(doc, options);
		} catch (err) {
			if (err instanceof PlanError) {
				this.dropWaitingPlan();
				player.blockPlan(err.message);
				this.lastShape = null;
				return;
			}
			throw err;
		}
		const shape = planShape(plan);
		if (player !== this.lastPlayer) {
			this.dropWaitingPlan();
			this.lastShape = shape;
			this.sendPlan(plan, player);
		} else if (shape !== this.lastShape) {
			this.lastShape = shape;
			this.queuePlan(plan, player);
		} else if (this.waitingPlan) {
			// The waiting plan has this shape: it goes with these envelopes.
			this.waitingPlan = { plan, player };
		} else {
			this.envelopes.push(envelopeView(plan));
		}
	}

	private queuePlan(plan: ProjectPlan, player: FeedPlayer): void {
		this.waitingPlan = { plan, player };
		if (this.shapeTimer !== null) return;
		const wait = this.shapeSentAt + SHAPE_INTERVAL_MS - this.clock.now();
		if (wait <= 0) this.sendWaitingPlan();
		else this.shapeTimer = this.clock.setTimeout(() => this.sendWaitingPlan(), wait);
	}

	private sendWaitingPlan(): void {
		this.shapeTimer = null;
		const waiting = this.waitingPlan;
		this.waitingPlan = null;
		if (waiting) this.sendPlan(waiting.plan, waiting.player);
	}

	private dropWaitingPlan(): void {
		if (this.shapeTimer !== null) this.clock.clearTimeout(this.shapeTimer);
		this.shapeTimer = null;
		this.waitingPlan = null;
	}

	private sendPlan(plan: ProjectPlan, player: FeedPlayer): void {
		this.lastPlayer = player;
		this.shapeSentAt = this.clock.now();
		this.envelopes.reset(envelopeView(plan), player);
		void player.setPlan(plan);
	}

	private answered(projectId: string, path: string, exists: boolean): void {
		if (this.existenceProject !== projectId) return;
		this.existence.set(path, exists);
		this.rerun();
	}

	private rerun(): void {
		const l = this.latest;
		if (l) this.update(l.doc, l.ctx, l.player);
	}

	private noticeMissing(projectId: string, summary: MissingSummary, cloudProject: boolean): void {
		const key = `${summary.mix}:${summary.takes}`;
		const previous = this.lastSummary.get(projectId);
		this.lastSummary.set(projectId, key);
		if (previous === key || (previous === undefined && key === 'false:0')) return;
		const text = missingNotice(summary, cloudProject);
		if (text) this.ports.notify(text);
	}
}
