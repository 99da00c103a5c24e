// Building and sending the mix plan of a 1,000-take project (plan, registration of every take,
// mix), beside JSON.stringify of that plan: what the IPC costs at the least.
import { buildProjectTemplate } from '../src/lib/document/template';
import type { ProjectDocument, Take } from '../src/lib/document/types';
import { NativeAudioPlayer } from '../src/lib/playback/nativeAudioPlayer';
import type { NativeAudioService } from '../src/lib/playback/nativeAudioService';
import { buildProjectPlan } from '../src/lib/playback/projectPlan';

const TAKES = 1000;
const ROUNDS = 30;

function median(values: number[]): number {
	const s = [...values].sort((a, b) => a - b);
	const m = s.length >> 1;
	return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function project(): ProjectDocument {
	const d = buildProjectTemplate('Bench');
	d.timeline.totalDuration = 3600;
	d.video.source = { path: '/v/film.mp4', filename: 'film.mp4', duration: 3600, fps: 25, dimensions: { width: 1920, height: 1080 } };
	d.video.videoInfo = { audioTracks: [{ audioIndex: 0, default: true }] };
	const takes: Take[] = Array.from({ length: TAKES }, (_, i) => ({
		id: `t${i}`,
		phraseId: `p${i}`,
		roleId: `r${i % 12}`,
		filePath: `/rec/proj/t${i}.wav`,
		anchorTime: i * 3.2,
		offset: 0.05,
		duration: 2.4,
		gain: 1,
		recordedAt: '',
		source: 'adr',
		trimStart: 0.1,
		trimEnd: 0.2
	}));
	d.dubbing = { takes, selectedTakeByPhrase: Object.fromEntries(takes.map((t) => [t.phraseId, t.id])), latencyOffset: 0, mixBase: 'vo' };
	return d;
}

// The page's side of the IPC: the arguments leave as JSON text, the answer comes back as JSON text.
function ipc<T>(args: unknown, answer: T): Promise<T> {
	JSON.stringify(args);
	return Promise.resolve(JSON.parse(JSON.stringify({ ok: answer })).ok as T);
}

const service: NativeAudioService = {
	open: async () => {
		throw new Error('unused');
	},
	openProject: (projectId, duration, fps, selection) =>
		ipc({ projectId, duration, fps, selection }, { id: 'p', path: null, snapshot: { generation: 1 } } as never),
	command: (id, command) => ipc({ id, command }, 1),
	snapshot: async () => {
		throw new Error('unused');
	},
	close: (id) => ipc({ id }, undefined),
	register: (id, paths) => ipc({ id, paths }, Object.fromEntries(paths.map((p, i) => [p, `k${i}`]))),
	registerCloud: async () => ({}),
	mix: (id, plan) => ipc({ id, plan }, plan.generation),
	envelope: async () => 1
};

export async function run(): Promise<{ ratio: number; firstRatio: number }> {
	const doc = project();
	const quiet = { info: () => {}, warn: () => {} };
	const selection = { host: 'alsa', deviceKey: null, channels: [0, 1] as [number, number], sampleRate: null, buffer: { kind: 'default' as const } };
	const build = () =>
		buildProjectPlan(doc, {
			generation: 1,
			sampleRate: 48000,
			mediaKeys: new Map([doc.video.source!.path, ...doc.dubbing!.takes.map((t) => t.filePath)].map((p) => [p, p])),
			includeTakes: true,
			reference: 'dubbing'
		});
	const fresh = async () => {
		const player = new NativeAudioPlayer({ projectId: doc.metadata.id, duration: 3600, fps: 25, selection, audioOnly: true }, { service, autoPoll: false, log: quiet });
		await player.whenOpened();
		return player;
	};
	const plan = build();
	if (plan.sources.length !== TAKES + 1) throw new Error(`plan has ${plan.sources.length} sources`);

	// A plan change of an open player: its media are registered already.
	const player = await fresh();
	await player.setPlan(build());
	for (let i = 0; i < 10; i++) await player.setPlan(build());
	const sends: number[] = [];
	const firsts: number[] = [];
	const plain: number[] = [];
	for (let i = 0; i < ROUNDS; i++) {
		let t = performance.now();
		await player.setPlan(build());
		sends.push(performance.now() - t);
		const other = await fresh();
		t = performance.now();
		await other.setPlan(build());
		firsts.push(performance.now() - t);
		await other.dispose();
		t = performance.now();
		JSON.stringify(plan);
		plain.push(performance.now() - t);
	}
	await player.dispose();
	const s = median(sends);
	const f = median(firsts);
	const p = median(plain);
	console.log(`[plan-bench] ${TAKES} takes, median of ${ROUNDS}`);
	console.log(`[plan-bench] build and send ${s.toFixed(2)} ms vs JSON.stringify ${p.toFixed(2)} ms: ${(s / p).toFixed(2)}x (goal <= 4x)`);
	console.log(`[plan-bench] first send with registration ${f.toFixed(2)} ms: ${(f / p).toFixed(2)}x`);
	return { ratio: s / p, firstRatio: f / p };
}
