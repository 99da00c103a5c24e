// The application-wide audio output of the native engine: opens the chosen output (after a short
// debounce, under a generation of its own), watches it, and reconnects it when the device returns.
import { writable, type Readable } from 'svelte/store';
import { invoke } from '../ipc';
import { normalizeOutputSelection, setPreference } from '../state/preferences';
import type { AudioError, EffectiveOutput, OutputSelection } from './nativeTypes';
import { defaultClock, type PlayerClock } from './nativeAudioPlayer';

export interface OutputDevice {
	key: string;
	name: string;
	host: string;
	isDefault: boolean;
	ambiguous: boolean;
}

export interface OutputFormat {
	channels: number;
	minRate: number;
	maxRate: number;
	minBuffer: number | null;
	maxBuffer: number | null;
	sampleFormat: string;
}

export interface OutputCapabilities {
	formats: OutputFormat[];
	defaultRate: number;
	defaultChannels: number;
	driverPanel: boolean;
}

export interface LatencyReport {
	generation: number;
	bufferMs: number | null;
	outputMedianMs: number | null;
	outputMinMs: number | null;
	outputMaxMs: number | null;
	observedSeconds: number;
	underruns: number | null;
	reportedIncidents: number;
	realtimeDenied: boolean;
}

export interface AudioState {
	generation: number;
	phase: 'closed' | 'ready' | 'error';
	effective: EffectiveOutput | null;
	latency: LatencyReport | null;
	recording: boolean;
	playbackActive: boolean;
	error: AudioError | null;
}

export interface OutputService {
	enumerate(host: string): Promise<OutputDevice[]>;
	capabilities(selection: OutputSelection): Promise<OutputCapabilities>;
	reserve(generation: number): Promise<void>;
	configure(selection: OutputSelection, generation: number): Promise<AudioState>;
	snapshot(): Promise<AudioState>;
	test(): Promise<void>;
	close(generation: number): Promise<void>;
	recording(active: boolean): Promise<void>;
}

export const outputService: OutputService = {
	enumerate: (host) => invoke<OutputDevice[]>('audio_list_outputs', { host }),
	capabilities: (selection) => invoke<OutputCapabilities>('audio_output_capabilities', { selection }),
	reserve: async (generation) => {
		await invoke('audio_reserve_output', { generation });
	},
	configure: (selection, generation) => invoke<AudioState>('audio_configure_output', { selection, generation }),
	snapshot: () => invoke<AudioState>('audio_snapshot'),
	test: async () => {
		await invoke('audio_test_output');
	},
	close: async (generation) => {
		await invoke('audio_close_probe', { generation });
	},
	recording: async (active) => {
		await invoke('audio_set_recording_active', { active });
	}
};

const OUTPUT_NOT_RESPONDING = 'La sortie audio ne répond pas. Actualisez les appareils ou choisissez une autre sortie.';

export function outputErrorText(err: unknown): string {
	if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string' && (err as { message: string }).message)
		return (err as { message: string }).message;
	return OUTPUT_NOT_RESPONDING;
}

const codeOf = (err: unknown): string | undefined =>
	err && typeof err === 'object' && typeof (err as { code?: unknown }).code === 'string' ? (err as { code: string }).code : undefined;

export interface OutputView {
	selection: OutputSelection | null;
	devices: OutputDevice[];
	capabilities: OutputCapabilities | null;
	state: AudioState | null;
	busy: boolean;
	error: string | null;
	restored: boolean;
	reconnecting: boolean;
	settingsOpen: boolean;
	deviceName: string | null;
}

const EMPTY_VIEW: OutputView = {
	selection: null,
	devices: [],
	capabilities: null,
	state: null,
	busy: false,
	error: null,
	restored: false,
	reconnecting: false,
	settingsOpen: false,
	deviceName: null
};

const DEBOUNCE_MS = 300;
export const POLL_MS = 250;
const RETRY_MS = 3000;

/** A new generation: max(now in ms × 1,000, previous + 1). */
export function nextGeneration(previous: number, nowMs = Date.now()): number {
	return Math.max(Math.floor(nowMs) * 1000, previous + 1);
}

export interface OutputSessionDeps {
	service?: OutputService;
	clock?: PlayerClock;
	wallClock?: () => number;
	platform?: string;
	save?: (selection: OutputSelection) => void;
}

export class OutputSession {
	private readonly store = writable<OutputView>({ ...EMPTY_VIEW });
	readonly view: Readable<OutputView> = { subscribe: this.store.subscribe };
	private current: OutputView = { ...EMPTY_VIEW };
	generation = 0;
	private expected = 0;
	private debounce: unknown = null;
	private poller: unknown = null;
	private recoveryTarget: OutputSelection | null = null;
	private retryAt = 0;
	private settingsViews = 0;
	private opened = false;
	private started = false;
	private readonly service: OutputService;
	private readonly clock: PlayerClock;
	private readonly wall: () => number;
	private readonly platform: string | undefined;
	private readonly save: (selection: OutputSelection) => void;

	constructor(deps: OutputSessionDeps = {}) {
		this.service = deps.service ?? outputService;
		this.clock = deps.clock ?? defaultClock;
		this.wall = deps.wallClock ?? (() => Date.now());
		this.platform = deps.platform;
		this.save = deps.save ?? (() => {});
	}

	get snapshotView(): OutputView {
		return this.current;
	}

	private publish(patch: Partial<OutputView>): void {
		this.current = { ...this.current, ...patch };
		this.store.set(this.current);
	}

	/** Once, when the native engine is active and the preferences are loaded. */
	start(selection: OutputSelection): void {
		if (this.started) return;
		this.started = true;
		const s = normalizeOutputSelection(selection, this.platform);
		if (s.host === 'alsa') this.publish({ selection: s });
		else this.select(s);
	}

	select(selection: OutputSelection): void {
		const s = normalizeOutputSelection(selection, this.platform);
		const generation = nextGeneration(this.generation, this.wall());
		this.generation = generation;
		this.stopTimers();
		this.recoveryTarget = s.deviceKey ? s : null;
		this.opened = false;
		this.retryAt = 0;
		const previous = this.current.selection;
		const changed = !previous || previous.host !== s.host || previous.deviceKey !== s.deviceKey;
		this.publish({
			selection: s,
			state: null,
			busy: true,
			error: null,
			restored: false,
			reconnecting: false,
			...(changed
				? { capabilities: null, devices: [], deviceName: this.current.devices.find((d) => d.key === s.deviceKey)?.name ?? null }
				: {})
		});
		const reservation = this.service.reserve(generation).then(
			() => true,
			(err) => {
				if (this.generation === generation) this.publish({ busy: false, error: outputErrorText(err) });
				return false;
			}
		);
		this.debounce = this.clock.setTimeout(() => {
			this.debounce = null;
			void this.open(s, generation, reservation);
		}, DEBOUNCE_MS);
	}

	private async open(s: OutputSelection, generation: number, reservation: Promise<boolean>): Promise<void> {
		const current = () => this.generation === generation;
		if (!(await reservation) || !current()) return;
		try {
			const devices = await this.service.enumerate(s.host);
			if (!current()) return;
			this.publish({ devices });
			const capabilities = await this.service.capabilities(s);
			if (!current()) return;
			this.publish({ capabilities });
			const state = await this.service.configure(s, generation);
			if (!current()) return;
			if (state.generation === generation) {
				this.publish({ state, busy: false, error: state.error?.message ?? null });
				if (state.effective) {
					this.remember(state);
					this.save(s);
				}
				this.expected = generation;
				this.startPolling();
			}
		} catch (err) {
			if (!current()) return;
			this.publish({ busy: false, error: outputErrorText(err) });
			try {
				const snap = await this.service.snapshot();
				if (!current() || snap.generation > generation) return;
				this.publish({
					state: snap,
					restored: !!snap.effective,
					reconnecting:
						codeOf(err) === 'deviceMissing' && !!this.recoveryTarget && !snap.effective && !snap.recording && !snap.playbackActive
				});
				this.remember(snap);
				this.expected = snap.generation;
				this.startPolling();
			} catch {
				// The view already shows the failure.
			}
		}
	}

	private remember(state: AudioState): void {
		const eff = state.effective;
		if (!eff) return;
		this.opened = true;
		const requested = normalizeOutputSelection(eff.requested, this.platform);
		this.recoveryTarget =
			requested.deviceKey === null && requested.host !== 'alsa' ? requested : { ...requested, deviceKey: eff.deviceKey };
		const name = this.current.devices.find((d) => d.key === eff.deviceKey)?.name;
		this.publish({ deviceName: name ?? 'La sortie audio sélectionnée' });
	}

	private startPolling(): void {
		if (this.poller !== null) this.clock.clearTimeout(this.poller);
		const generation = this.generation;
		const tick = async () => {
			this.poller = null;
			if (this.generation !== generation) return;
			let snap: AudioState;
			try {
				snap = await this.service.snapshot();
			} catch (err) {
				if (this.generation === generation) this.publish({ state: null, reconnecting: false, error: outputErrorText(err) });
				return;
			}
			if (this.generation !== generation) return;
			if (snap.generation === this.expected || snap.generation === this.generation) {
				const keep = this.current.restored || this.current.reconnecting;
				this.publish({ state: snap, error: snap.error?.message ?? (keep ? this.current.error : null) });
			}
			if (this.expected === this.generation || (this.current.reconnecting && !snap.effective && snap.generation < this.generation)) {
				await this.recover(snap, generation);
			}
			if (this.generation === generation) this.poller = this.clock.setTimeout(() => void tick(), POLL_MS);
		};
		this.poller = this.clock.setTimeout(() => void tick(), POLL_MS);
	}

	private async recover(snap: AudioState, generation: number): Promise<void> {
		const target = this.recoveryTarget;
		const idle = !snap.recording && !snap.playbackActive;
		const quiet = !!target && this.opened && snap.phase === 'closed' && idle && !snap.error;
		const reconnect = !!target && idle && !snap.effective && (snap.error?.code === 'deviceMissing' || this.current.reconnecting);
		if (!quiet && !reconnect) {
			this.retryAt = 0;
			if (this.current.reconnecting) this.publish({ reconnecting: false });
			return;
		}
		if (reconnect && !this.current.reconnecting) this.publish({ reconnecting: true });
		if (!target || target.host === 'alsa') {
			this.retryAt = 0;
			return;
		}
		const now = this.clock.now();
		if (this.retryAt === 0) this.retryAt = quiet ? 1 : now + RETRY_MS;
		if (this.retryAt !== 1 && now < this.retryAt) return;
		this.retryAt = now + RETRY_MS;
		try {
			const state = await this.service.configure(target, generation);
			if (state.generation !== this.generation) return;
			this.publish({ state, reconnecting: !state.effective, error: state.error?.message ?? null });
			this.remember(state);
		} catch {
			// Tried again at the next retry time.
		}
	}

	retry(): void {
		if (this.current.reconnecting && this.recoveryTarget && this.recoveryTarget.host !== 'alsa') this.retryAt = 1;
	}

	async test(): Promise<void> {
		if (this.current.busy || !this.current.state?.effective) return;
		try {
			await this.service.test();
		} catch (err) {
			this.publish({ error: outputErrorText(err) });
		}
	}

	enterSettings(): void {
		this.settingsViews += 1;
		this.publish({ settingsOpen: true });
	}

	leaveSettings(): void {
		this.settingsViews = Math.max(0, this.settingsViews - 1);
		this.publish({ settingsOpen: this.settingsViews > 0 });
	}

	private stopTimers(): void {
		if (this.debounce !== null) this.clock.clearTimeout(this.debounce);
		if (this.poller !== null) this.clock.clearTimeout(this.poller);
		this.debounce = this.poller = null;
	}

	dispose(): void {
		this.stopTimers();
		this.generation = nextGeneration(this.generation, this.wall());
		void this.service.close(this.generation).catch(() => {});
		this.started = false;
	}
}

/** The one output session of the application. */
export const outputSession = new OutputSession({ save: (selection) => void setPreference.audioOutput(selection) });
