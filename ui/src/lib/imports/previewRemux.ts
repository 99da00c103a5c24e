// The HLS remux that lets the video import dialog preview a file the web view cannot
// play as it is. The dialog never cancels the job: it goes on in the proxy queue.
import { createJobEventFilter } from '../playback/jobEvents';
import { mediaServerFileUrl } from '../playback/mediaUrls';
import { importServices } from './services';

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
	const filter = createJobEventFilter();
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
			callbacks.onReady(mediaServerFileUrl(String(payload.proxyPath ?? ''), base));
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
				callbacks.onReady(mediaServerFileUrl(answer.proxyPath, base));
			} else {
				filter.activate(answer.jobId);
			}
		}
	} catch (err) {
		stop();
		throw err;
	}
	return stop;
}
