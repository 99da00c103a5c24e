// The life of the editor's native project player: when it is created, suspended, re-created and
// torn down, which output it opens, and where its time starts.
import type { Writable } from 'svelte/store';
import { exposeToAutomation } from '../automation';
import { attach } from './elementWrapper';
import { NativeAudioPlayer, type NativePlayerConfig, type NativePlayerOptions, type PictureElement } from './nativeAudioPlayer';
import type { EffectiveOutput, OutputSelection } from './nativeTypes';
import { cloudBundleFromStream, type NativePlayerState } from './sharedVideo';

export const ALSA_REQUIRED = {
	message: 'Choisissez votre sortie ALSA dans les réglages audio avant de lire le projet.',
	code: 'outputSelectionRequired'
};
export const CLOUD_UNAVAILABLE = {
	message: 'La version du média en ligne est indisponible. Rouvrez le projet pour actualiser son accès.',
	code: 'mediaUnauthorized'
};

export interface HostInputs {
	element: (PictureElement & { pause(): void; muted: boolean }) | null;
	projectId: string | null;
	totalDuration: number;
	sourcePath: string | null;
	cloud: boolean;
	cloudAddress: string;
	fps: number;
	playheadPosition: number;
	selection: OutputSelection;
	settingsOpen: boolean;
	previewHolds: number;
	recording: boolean;
	retry: number;
	/** The output session's effective output, when one is open. */
	effective: EffectiveOutput | null;
}

export interface HostDeps {
	state: Writable<NativePlayerState>;
	createPlayer?: (config: NativePlayerConfig, options: NativePlayerOptions) => NativeAudioPlayer;
	/** Called once a player exists (the plan feed, volume and loops are wired there). */
	onPlayer?: (player: NativeAudioPlayer | null) => void;
}

// The player of the host that created one last, for the end-to-end tests' records.
let latestHost: NativePlayerHost | null = null;
exposeToAutomation('__velmarisNativePlayer', { readiness: () => latestHost?.player?.readiness() ?? null });

const same = (a: OutputSelection, b: OutputSelection) =>
	a.host === b.host &&
	a.deviceKey === b.deviceKey &&
	JSON.stringify([a.channels, a.sampleRate, a.buffer]) === JSON.stringify([b.channels, b.sampleRate, b.buffer]);

export class NativePlayerHost {
	player: NativeAudioPlayer | null = null;
	private detach: (() => void) | null = null;
	private key = '';
	private lastProject: string | null = null;
	private resumeAt: number | null = null;
	private pin: { preference: string; selection: OutputSelection } | null = null;
	private lastOutput: OutputSelection | null = null;

	constructor(private deps: HostDeps) {}

	update(i: HostInputs): void {
		const eligible = !!i.element && !!i.projectId && i.totalDuration > 0 && (!!i.sourcePath || i.cloud);
		const key = eligible
			? JSON.stringify([
					i.projectId,
					i.sourcePath,
					i.totalDuration,
					i.cloud,
					i.cloudAddress,
					i.selection,
					i.retry,
					i.recording ? 'rec' : i.settingsOpen,
					i.previewHolds > 0
				])
			: '';
		if (key === this.key) return;
		this.key = key;
		this.teardown();
		if (!eligible) return;
		this.create(i);
	}

	private selectionFor(i: HostInputs): OutputSelection | null {
		const preference = JSON.stringify(i.selection);
		if (this.pin && this.pin.preference !== preference) this.pin = null;
		if (i.selection.host !== 'alsa') return i.selection;
		if (this.pin) return this.pin.selection;
		if (!i.settingsOpen && i.effective && same(i.effective.requested, i.selection)) {
			this.pin = { preference, selection: { ...i.selection, deviceKey: i.effective.deviceKey } };
			return this.pin.selection;
		}
		if (this.lastOutput?.deviceKey && same({ ...this.lastOutput, deviceKey: i.selection.deviceKey }, i.selection)) {
			this.pin = { preference, selection: this.lastOutput };
			return this.pin.selection;
		}
		return null;
	}

	private create(i: HostInputs): void {
		const projectId = i.projectId as string;
		const bundle = i.cloud ? cloudBundleFromStream(i.cloudAddress, projectId) : null;
		const selection = this.selectionFor(i);
		let error: { message: string; code: string } | null = null;
		if (!selection && !i.settingsOpen) error = ALSA_REQUIRED;
		if (i.cloud && !bundle) error = CLOUD_UNAVAILABLE;
		const suspended = i.settingsOpen || i.previewHolds > 0 || !selection || (i.cloud && !bundle);
		const start = this.lastProject === projectId && this.resumeAt !== null ? this.resumeAt : i.playheadPosition;
		this.lastProject = projectId;
		const make = this.deps.createPlayer ?? ((c, o) => new NativeAudioPlayer(c, o));
		const player = make(
			{ projectId, duration: i.totalDuration, fps: i.fps > 0 ? i.fps : 25, selection: selection ?? i.selection, cloudBundle: bundle },
			{
				video: i.element,
				autoPoll: true,
				suspended,
				// Without an error of its own, a suspended player shows why it is suspended.
				changed: (change) =>
					this.deps.state.update((s) =>
						s.current === player ? { ...s, preparing: false, error: change ?? (player.suspended ? error : null), dismissed: false } : s
					)
			}
		);
		this.player = player;
		latestHost = this;
		this.detach = attach(i.element as PictureElement & { pause(): void; muted: boolean }, player);
		if (Number.isFinite(start) && start > 0) player.currentTime = start;
		this.deps.state.update((s) => ({
			...s,
			active: true,
			current: player,
			preparing: i.cloud && !suspended,
			error: suspended ? error : null
		}));
		this.deps.onPlayer?.(player);
	}

	teardown(): void {
		const player = this.player;
		if (!player) return;
		this.resumeAt = player.currentTime;
		this.lastOutput = player.outputSelection;
		player.pause();
		this.detach?.();
		this.detach = null;
		void player.dispose();
		this.player = null;
		this.deps.state.update((s) => ({ ...s, active: false, current: null, preparing: false }));
		this.deps.onPlayer?.(null);
	}

	dispose(): void {
		this.key = '';
		this.teardown();
	}
}
