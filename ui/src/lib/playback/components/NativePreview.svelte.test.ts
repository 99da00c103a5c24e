// The preview's player gets the caller's volume and mute, not only those of the last player.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';

const made = vi.hoisted(() => [] as Array<{ volume: number; muted: boolean; config: { localPath?: string; projectId: string } }>);
vi.mock('../nativeAudioPlayer', async (importOriginal) => {
	class NativeAudioPlayer extends EventTarget {
		volume = 1;
		muted = false;
		playbackRate = 1;
		outputSelection = null;
		constructor(public config: { localPath?: string; projectId: string }) {
			super();
			made.push(this);
		}
		setPlan() {
			return Promise.resolve();
		}
		setLoop() {}
		setStopAt() {}
		pause() {}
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

	it('makes a new player only for a plan of other content, not for the same plan derived again', async () => {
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
		const plan: ProjectPlan = { projectId: 'p', generation: 1, sampleRate: 48_000, durationFrames: 48_000, speed: 1, masterGain: 1, muted: false, sources: [] };
		app = mount(NativePreview, { target: document.body, props: { video: document.createElement('video'), path: '/films/film.mp4', plan } });
		await settle();
		expect(made.map((p) => [p.config.localPath, p.config.projectId])).toEqual([[undefined, 'p']]);
		appPreferences.update((p) => ({ ...p, audioOutput: { ...p.audioOutput } }));
		await settle();
		expect(made).toHaveLength(1);
	});
});
