// One take heard alone: through the native player's solo mode when the engine plays, else from the
// decoded buffer in the web view, the shared video paused meanwhile.
import { writable, type Readable } from 'svelte/store';
import type { Take } from '../../document/types';
import type { SoloTake } from '../../playback/nativePlayerTypes';
import type { DubbingEngine } from './engine';

export interface NativeSolo extends Pick<EventTarget, 'addEventListener' | 'removeEventListener'> {
	startSolo(take: SoloTake): Promise<void>;
	stopSolo(): void;
	soloProgress(takeId: string): number | null;
}

export interface SoloDeps {
	engine: () => DubbingEngine;
	/** The native player when the engine is active, else null. */
	native: () => NativeSolo | null;
	pauseVideo: () => void;
}

interface WebSolo {
	ctx: AudioContext;
	source: AudioBufferSourceNode;
	startedAt: number;
	offset: number;
	fileDuration: number;
}

export class TakeSolo {
	private readonly store = writable<{ takeId: string | null }>({ takeId: null });
	readonly state: Readable<{ takeId: string | null }> = { subscribe: this.store.subscribe };
	private takeId: string | null = null;
	private web: WebSolo | null = null;
	private native: { player: NativeSolo; onEnd: () => void } | null = null;

	constructor(private readonly deps: SoloDeps) {}

	current(): string | null {
		return this.takeId;
	}

	async toggle(take: Take): Promise<void> {
		const same = this.takeId === take.id;
		this.stop();
		if (same) return;
		const player = this.deps.native();
		if (player) {
			const onEnd = () => this.finished(take.id);
			player.addEventListener('soloended', onEnd);
			this.native = { player, onEnd };
			this.set(take.id);
			await player.startSolo({ id: take.id, filePath: take.filePath, duration: take.duration, trimStart: take.trimStart, trimEnd: take.trimEnd, gain: take.gain });
			return;
		}
		const engine = this.deps.engine();
		const buffer = engine.takeBuffer(take.id);
		if (!buffer) {
			engine.ensureTakeDecoded(take.id, take.filePath);
			return;
		}
		const ctx = await engine.audioContext();
		if (!ctx || this.takeId) return;
		this.deps.pauseVideo();
		const start = Math.max(0, take.trimStart ?? 0);
		const end = take.trimEnd ? Math.max(start + 0.05, take.duration - take.trimEnd) : take.duration;
		const source = ctx.createBufferSource();
		source.buffer = buffer;
		const gain = ctx.createGain();
		gain.gain.value = Math.min(4, Math.max(0, Number.isFinite(take.gain) ? take.gain : 1));
		source.connect(gain);
		gain.connect(ctx.destination);
		source.onended = () => this.finished(take.id);
		source.start(0, start, Math.max(0, end - start));
		this.web = { ctx, source, startedAt: ctx.currentTime, offset: start, fileDuration: buffer.duration || take.duration };
		this.set(take.id);
	}

	stop(): void {
		const web = this.web;
		this.web = null;
		if (web) {
			web.source.onended = null;
			try {
				web.source.stop();
			} catch {
				// already ended
			}
			web.source.disconnect();
		}
		const native = this.native;
		this.native = null;
		if (native) {
			native.player.removeEventListener('soloended', native.onEnd);
			native.player.stopSolo();
		}
		this.set(null);
	}

	/** The heard fraction of the file of the take heard alone, else null. */
	progress(takeId: string): number | null {
		if (this.takeId !== takeId) return null;
		if (this.native) return this.native.player.soloProgress(takeId);
		const w = this.web;
		if (!w || !(w.fileDuration > 0)) return null;
		return Math.min(1, (w.offset + (w.ctx.currentTime - w.startedAt)) / w.fileDuration);
	}

	private finished(takeId: string): void {
		if (this.takeId !== takeId) return;
		if (this.native) this.native.player.removeEventListener('soloended', this.native.onEnd);
		this.native = null;
		this.web = null;
		this.set(null);
	}

	private set(takeId: string | null): void {
		this.takeId = takeId;
		this.store.set({ takeId });
	}
}
