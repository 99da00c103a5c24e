// The HLS remux that lets the video import dialog preview a file the web view cannot
// play as it is. The dialog never cancels the job: it goes on in the proxy queue.
import { importServices, mediaAddress } from './services';

export interface JobEventFilter<T extends { jobId?: unknown }> {
	/** Wraps a handler so that it sees only events of the job, once its id is known. */
	wrap(handler: (payload: T) => void): (payload: T) => void;
	/** Gives the job's id: held events of that job are replayed, the others dropped. */
	setJobId(jobId: string): void;
	/** Drops everything from now on. */
	dispose(): void;
}

export function createJobEventFilter<T extends { jobId?: unknown }>(): JobEventFilter<T> {
	let jobId: string | null = null;
	let disposed = false;
	const held: Array<{ handler: (payload: T) => void; payload: T }> = [];
	return {
		wrap(handler) {
			return (payload) => {
				if (disposed) return;
				if (jobId === null) held.push({ handler, payload });
				else if (payload?.jobId === jobId) handler(payload);
			};
		},
		setJobId(id) {
			if (disposed || jobId !== null) return;
			jobId = id;
			for (const { handler, payload } of held.splice(0)) {
				if (disposed) break;
				if (payload?.jobId === id) handler(payload);
			}
		},
		dispose() {
			disposed = true;
			held.length = 0;
		}
	};
}

interface ProxyEvent {
	jobId?: string;
	proxyPath?: string;
	message?: string;
	[key: string]: unknown;
}

export interface PreviewRemuxCallbacks {
	onReady(url: string): void;
	onError(error: unknown): void;
}

/** Starts the preview remux; answers the function that stops listening to it. */
export async function startPreviewRemux(
	sourcePath: string,
	projectId: string,
	callbacks: PreviewRemuxCallbacks
): Promise<() => void> {
	const filter = createJobEventFilter<ProxyEvent>();
	const unlisteners: Array<() => void> = [];
	let stopped = false;
	const stop = () => {
		if (stopped) return;
		stopped = true;
		filter.dispose();
		for (const u of unlisteners.splice(0)) u();
	};
	try {
		const base = await importServices.mediaServerUrl();
		const ready = (payload: ProxyEvent) => {
			if (stopped) return;
			stop();
			callbacks.onReady(mediaAddress(base, String(payload.proxyPath ?? '')));
		};
		const failed = (payload: ProxyEvent) => {
			if (stopped) return;
			stop();
			callbacks.onError(payload?.message ?? payload);
		};
		const subscribe = async (event: string, handler: (p: ProxyEvent) => void) => {
			const u = await importServices.listen<ProxyEvent>(event, filter.wrap(handler));
			if (stopped) u();
			else unlisteners.push(u);
		};
		await subscribe('proxy:livePlayable', ready);
		await subscribe('proxy:complete', ready);
		await subscribe('proxy:error', failed);
		const answer = await importServices.startRemux({ sourcePath, projectId });
		if (!stopped) {
			if (answer.cached && answer.proxyPath) {
				stop();
				callbacks.onReady(mediaAddress(base, answer.proxyPath));
			} else {
				filter.setJobId(answer.jobId);
			}
		}
	} catch (err) {
		stop();
		throw err;
	}
	return stop;
}
