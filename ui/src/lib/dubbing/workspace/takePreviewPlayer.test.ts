import { describe, expect, it } from 'vitest';
import { TakePreviewPlayer, silencedTakes, type TakesPlan } from './takePreviewPlayer';
import { TakeSolo } from './takeSolo';

class FakeSource {
	buffer: unknown = null;
	playbackRate = { value: 1 };
	onended: (() => void) | null = null;
	started: [number, number, number | undefined] | null = null;
	stopped = false;
	constructor(private readonly log: FakeSource[]) {}
	connect() {}
	disconnect() {}
	start(when: number, offset: number, duration?: number) {
		this.started = [when, offset, duration];
		this.log.push(this);
	}
	stop() {
		this.stopped = true;
	}
}

function rig() {
	const sources: FakeSource[] = [];
	const ramps: number[] = [];
	const ctx = {
		currentTime: 100,
		state: 'running' as AudioContextState,
		outputLatency: 0,
		destination: {},
		resume: async () => {},
		createBufferSource: () => new FakeSource(sources),
		createGain: () => ({ gain: { value: 1, setTargetAtTime: (v: number) => ramps.push(v) }, connect() {}, disconnect() {} })
	};
	const video = Object.assign(new EventTarget(), { currentTime: 10, paused: false, playbackRate: 1 });
	const player = new TakePreviewPlayer(ctx as never, (id) => (id === 'undecoded' ? null : ({ id } as never)));
	return { ctx, video, player, sources, ramps };
}

const entry = (id: string, delayMs: number, durationMs: number, trimMs = 0, gain = 1) => ({ id, filePath: `/${id}.wav`, delayMs, durationMs, trimMs, gain });

describe('listening back without the native engine', () => {
	it('schedules the takes of the next 30 s against the picture, skipping ended, muted and undecoded ones', () => {
		const { video, player, sources } = rig();
		const plan: TakesPlan = {
			mixBase: 'vo',
			takes: [entry('past', 2000, 3000), entry('inside', 8000, 4000, 500), entry('ahead', 12000, 0), entry('far', 45000, 1000), entry('muted', 11000, 1000), entry('undecoded', 11000, 1000)]
		};
		player.setPlan(plan);
		player.setMutedTakeIds(['muted']);
		player.attach(video as never);
		expect(player.liveTakeIds().sort()).toEqual(['ahead', 'inside']);
		const byId = Object.fromEntries(sources.map((s) => [(s.buffer as { id: string }).id, s.started]));
		// 2 s into a take trimmed by 0.5 s: file offset 2.5 s for the 2 s left; the next starts in 2 s.
		expect(byId.inside).toEqual([100, 2.5, 2]);
		expect(byId.ahead).toEqual([102, 0, undefined]);
	});

	it('drops every source on a pause and schedules again from the new position after a drift', () => {
		const { ctx, video, player, sources } = rig();
		player.setPlan({ mixBase: 'vo', takes: [entry('a', 0, 60000)] });
		player.attach(video as never);
		const first = sources[0];
		video.paused = true;
		video.dispatchEvent(new Event('pause'));
		expect(first.stopped).toBe(true);
		expect(player.liveTakeIds()).toEqual([]);
		video.paused = false;
		video.dispatchEvent(new Event('playing'));
		const second = sources[1];
		ctx.currentTime += 1;
		video.currentTime += 1.05;
		video.dispatchEvent(new Event('timeupdate'));
		expect(second.stopped).toBe(false);
		video.currentTime += 0.2;
		video.dispatchEvent(new Event('timeupdate'));
		expect(second.stopped).toBe(true);
		expect(sources[2].started?.[1]).toBeCloseTo(11.25);
	});

	it('only ramps the gains when the plan keeps its takes, and extends the window as the picture moves', () => {
		const { ctx, video, player, sources, ramps } = rig();
		player.setPlan({ mixBase: 'vo', takes: [entry('a', 9000, 5000), entry('late', 41000, 1000)] });
		player.attach(video as never);
		player.setPlan({ mixBase: 'vo', takes: [entry('a', 9000, 5000, 0, 2), entry('late', 41000, 1000)] });
		expect(ramps).toEqual([2]);
		expect(sources).toHaveLength(1);
		ctx.currentTime += 26;
		video.currentTime += 26;
		video.dispatchEvent(new Event('timeupdate'));
		expect(sources[0].stopped).toBe(false);
		expect(player.liveTakeIds().sort()).toEqual(['a', 'late']);
	});

	it('silences the muted takes and, while a take records, those over its window', () => {
		const takes = [
			{ id: 'over', anchorTime: 4, offset: 0, duration: 2 },
			{ id: 'trimmed-away', anchorTime: 0, offset: 0, duration: 4, trimEnd: 1.5 },
			{ id: 'after', anchorTime: 9, offset: 0, duration: 1 }
		];
		expect([...silencedTakes(takes, ['after'], null)]).toEqual(['after']);
		expect([...silencedTakes(takes, [], { start: 3, end: 8 })]).toEqual(['over']);
	});
});

describe('a take heard alone', () => {
	function soloRig(native: boolean) {
		const { ctx, sources } = rig();
		const events = new EventTarget();
		const nativeCalls: string[] = [];
		const player = Object.assign(events, {
			startSolo: async (t: { id: string }) => void nativeCalls.push(`start ${t.id}`),
			stopSolo: () => nativeCalls.push('stop'),
			soloProgress: () => 0.25
		});
		let pauses = 0;
		const decoded = new Set<string>(['a']);
		const asked: string[] = [];
		const engine = {
			takeBuffer: (id: string) => (decoded.has(id) ? ({ duration: 4 } as AudioBuffer) : null),
			ensureTakeDecoded: (id: string) => asked.push(id),
			audioContext: async () => ctx as unknown as AudioContext
		};
		const solo = new TakeSolo({ engine: () => engine as never, native: () => (native ? player : null), pauseVideo: () => pauses++ });
		return { solo, ctx, sources, nativeCalls, asked, events, pauses: () => pauses };
	}
	const t = (id: string, extra: Record<string, number> = {}) =>
		({ id, phraseId: 'p', roleId: 'r', filePath: `/${id}.wav`, anchorTime: 0, offset: 0, duration: 4, gain: 9, recordedAt: '', source: 'adr', ...extra }) as never;

	it('plays the trimmed part once, paused picture, and reports its progress until toggled off', async () => {
		const { solo, ctx, sources, pauses } = soloRig(false);
		await solo.toggle(t('a', { trimStart: 0.5, trimEnd: 3.6 }));
		// The end trim leaves less than 50 ms: the take still plays 50 ms from its start trim.
		expect(sources[0].started).toEqual([0, 0.5, expect.closeTo(0.05)]);
		expect(pauses()).toBe(1);
		ctx.currentTime += 1;
		expect(solo.progress('a')).toBeCloseTo(0.375);
		await solo.toggle(t('a'));
		expect(solo.current()).toBeNull();
		expect(sources[0].stopped).toBe(true);
	});

	it('waits for an undecoded take, and goes through the native player when the engine plays', async () => {
		const web = soloRig(false);
		await web.solo.toggle(t('b'));
		expect(web.asked).toEqual(['b']);
		expect(web.solo.current()).toBeNull();
		const native = soloRig(true);
		await native.solo.toggle(t('b'));
		expect(native.nativeCalls).toEqual(['start b']);
		expect(native.solo.progress('b')).toBe(0.25);
		native.events.dispatchEvent(new Event('soloended'));
		expect(native.solo.current()).toBeNull();
	});
});
