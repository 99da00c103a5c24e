// The band's waveform: the project's chosen kind; a voice source that fails falls back to the mix
// until the project or the kind changes. Which audio that is (its files checked on disk) is asked
// again when the project's media change, not on every edit; a late answer to an older question is
// dropped. Built during the band's set-up (its effects live with the band); `start` once the band
// has its canvases.
import { untrack } from 'svelte';
import type { ProjectDocument } from '../document/types';
import type { Preferences } from '../state/preferences';
import { WaveformCanvasManager, type WaveformSource } from '../band/waveform';
import { timelinePorts } from './ports';

export interface BandWaveformInputs {
	project(): ProjectDocument | null;
	prefs(): Preferences;
	/** The band and the project's timeline panel both show it. */
	shown(): boolean;
	totalDuration(): number;
	bgIsLight(): boolean;
}

const dpr = () => (typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1);

export class BandWaveform {
	manager: WaveformCanvasManager | null = null;
	private ready = $state(false);
	private voiceFailedFor: string | null = $state(null);
	private source = $state<{ projectId: string; failKey: string | null; source: WaveformSource } | null>(null);
	private question = 0;

	constructor(i: BandWaveformInputs) {
		const projectId = $derived(i.project()?.metadata.id ?? '');
		const kind = $derived.by((): 'mix' | 'voice' => {
			const chosen = i.prefs().waveformKindByProject?.[projectId] ?? 'mix';
			return chosen === 'voice' && this.voiceFailedFor !== `${projectId}:voice` ? 'voice' : 'mix';
		});
		const media = $derived.by(() => {
			const doc = i.project();
			if (!doc) return '';
			const id = doc.metadata.id;
			const prefs = i.prefs();
			return JSON.stringify([id, doc.video?.source ?? null, doc.audio?.stems ?? [], prefs.localOriginalByProject?.[id] ?? null, prefs.localOriginalSourceByProject?.[id] ?? null]);
		});
		$effect(() => {
			const m = media;
			const id = projectId;
			const k = kind;
			if (!this.ready || !i.shown() || !m) return;
			const question = ++this.question;
			untrack(() => {
				void timelinePorts.playback
					.resolveWaveformLoadSource({ projectId: id, kind: k })
					.catch((err: unknown) => {
						console.warn('[timeline] waveform source failed:', err);
						return null;
					})
					.then((source) => {
						if (question !== this.question) return;
						this.source = source ? { projectId: id, failKey: k === 'voice' ? `${id}:voice` : null, source } : null;
					});
			});
		});
		$effect(() => {
			const chosen = this.source;
			const gain = i.prefs().waveformGain ?? 1;
			const total = i.totalDuration();
			const light = i.bgIsLight();
			// Nothing to draw for the project shown (no audio, or the answer for it not in yet):
			// the previous project's waveform must not stay drawn under this one's phrases.
			if (!chosen || chosen.projectId !== projectId) {
				untrack(() => this.manager?.clear());
				return;
			}
			if (!this.ready || !this.manager || !i.shown() || !(total > 0)) return;
			untrack(() => {
				const w = this.manager;
				if (!w) return;
				w.setDpr(dpr());
				w.setBgIsLight(light);
				const failKey = chosen.failKey;
				w.load(chosen.source, chosen.projectId, total, gain, failKey ? () => (this.voiceFailedFor = failKey) : null);
			});
		});
	}

	start(invalidate: () => void): void {
		this.manager = new WaveformCanvasManager(invalidate);
		this.ready = true;
	}

	destroy(): void {
		this.manager?.destroy();
	}
}
