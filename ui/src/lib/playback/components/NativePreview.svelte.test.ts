// The preview's player gets the caller's volume and mute, not only those of the last player.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const made = vi.hoisted(
	() => [] as Array<{ volume: number; muted: boolean; paused: boolean; currentTime: number; pause(): void; config: { localPath?: string; projectId: string } }>
);
vi.mock('../nativeAudioPlayer', async (importOriginal) => {
	class NativeAudioPlayer extends EventTarget {
		volume = 1;
		muted = false;
		playbackRate = 1;
		outputSelection = null;
		paused = true;
		currentTime = 0;
		constructor(public config: { localPath?: string; projectId: string }) {
			super();
			made.push(this);
		}
		setPlan() {
			return Promise.resolve();
		}
		setLoop() {}
		setStopAt() {}
		play() {
			this.paused = false;
			return Promise.resolve();
		}
		pause() {
			this.paused = true;
		}
		dispose() {
			return Promise.resolve();
		}
	}
	return { ...(await importOriginal<typeof import('../nativeAudioPlayer')>()), NativeAudioPlayer, nativeCloseChain: async () => {} };
});
import NativePreview from './NativePreview.svelte';
import PlanFedPreview from '../testing/PlanFedPreview.svelte';
import type { ProjectPlan } from '../nativeTypes';
import { appPreferences } from '../../state/preferences';

let app: Record<string, unknown> | null = null;
const settle = async () => {
	for (let i = 0; i < 8; i++) {
		flushSync();
		await tick();
		await new Promise((r) => setTimeout(r, 0));
	}
};
afterEach(() => {
	if (app) unmount(app);
	app = null;
	made.length = 0;
	document.body.innerHTML = '';
});

const plan = (gain: number): ProjectPlan => ({
	projectId: 'p',
	generation: 1,
	sampleRate: 48_000,
	durationFrames: 480_000,
	speed: 1,
	masterGain: 1,
	muted: false,
	sources: [{ id: 'base:0', mediaKey: '/f.mp4', audioIndex: 0, startFrame: 0, sourceStartFrame: 0, frameCount: 480_000, gain, pan: 0, preservePitch: true }]
});

describe('native preview', () => {
	it.each([
		[{ volume: 0.4, muted: false }, { volume: 0.4, muted: false }],
		[{ volume: 7, muted: true }, { volume: 1, muted: true }],
		[{}, { volume: 1, muted: false }]
	])('%j reaches the player as %j', async (props, expected) => {
		const video = document.createElement('video');
		app = mount(NativePreview, { target: document.body, props: { video, path: '/films/film.mp4', ...props } });
		for (let i = 0; i < 8 && !made.length; i++) {
			flushSync();
			await tick();
			await new Promise((r) => setTimeout(r, 0));
		}
		flushSync();
		expect(made).toHaveLength(1);
		expect({ volume: made[0].volume, muted: made[0].muted }).toEqual(expected);
	});

	// The element plays alone until the engine's sound is ready; a plan of other content makes
	// the player anew while it plays.
	it('a play pressed before the player is made, or on the player a new plan replaces, goes on from where it was', async () => {
		const video = document.createElement('video');
		// The element's own state: it plays alone at first, then shows a player's picture.
		let elementPaused = false;
		Object.defineProperty(video, 'paused', { configurable: true, get: () => elementPaused });
		video.pause = () => {};
		video.currentTime = 2.4;
		const fed = mount(PlanFedPreview, { target: document.body, props: { video, initial: plan(1) } }) as unknown as Record<string, unknown> & { replacePlan(p: ProjectPlan): void };
		app = fed;
		await settle();
		expect(made.map((p) => [p.paused, p.currentTime])).toEqual([[false, 2.4]]);
		made[0].currentTime = 3.1;
		fed.replacePlan(plan(0.5));
		await settle();
		expect(made.map((p) => [p.paused, p.currentTime])).toEqual([[false, 3.1], [false, 3.1]]);
		made[1].pause();
		elementPaused = true;
		fed.replacePlan(plan(0.25));
		await settle();
		expect(made[2].paused).toBe(true);
	});

	it('makes a new player only for a plan of other content, not for the same plan derived again', async () => {
		const video = document.createElement('video');
		const fed = mount(PlanFedPreview, { target: document.body, props: { video, initial: plan(1) } }) as unknown as Record<string, unknown> & { replacePlan(p: ProjectPlan): void };
		app = fed;
		await settle();
		expect(made).toHaveLength(1);
		fed.replacePlan(plan(1));
		await settle();
		expect(made).toHaveLength(1);
		fed.replacePlan(plan(0.5));
		await settle();
		expect(made).toHaveLength(2);
	});

	it('plays a plan as a project of its own, and a preference change that keeps the output makes no new player', async () => {
		const empty: ProjectPlan = { projectId: 'p', generation: 1, sampleRate: 48_000, durationFrames: 48_000, speed: 1, masterGain: 1, muted: false, sources: [] };
		app = mount(NativePreview, { target: document.body, props: { video: document.createElement('video'), path: '/films/film.mp4', plan: empty } });
		await settle();
		expect(made.map((p) => [p.config.localPath, p.config.projectId])).toEqual([[undefined, 'p']]);
		appPreferences.update((p) => ({ ...p, audioOutput: { ...p.audioOutput } }));
		await settle();
		expect(made).toHaveLength(1);
	});
});
