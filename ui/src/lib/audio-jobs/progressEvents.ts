// The separation's three progress events into its store, registered once for the application's
// life; upload and download events pass through the progress throttle.
import { listen } from '../ipc';
import { progressThrottle, type ProgressThrottle } from './progressThrottle';
import { separationProgress } from './separationProgress';

const TAG = '[separation]';
let listening = false;
const crossedTen = (prev: number | undefined, next: number) => prev === undefined || Math.floor(prev / 10) !== Math.floor(next / 10) || next >= 100;

type UploadEvent = { bytesSent: number; totalBytes: number; percent: number };
type DownloadEvent = { stemKind: string; bytesReceived: number; totalBytes: number; percent: number };

const uploads = progressThrottle<UploadEvent>(
	(p) => {
		const prev = separationProgress.get().uploadProgress?.percent;
		separationProgress.setUploadProgress(p);
		if (crossedTen(prev, p.percent)) console.info(`${TAG} upload ${Math.round(p.percent)} %`);
	},
	(p) => p.totalBytes > 0 && p.bytesSent >= p.totalBytes
);
const downloads = new Map<string, ProgressThrottle<DownloadEvent>>();

function downloadThrottle(kind: string): ProgressThrottle<DownloadEvent> {
	let t = downloads.get(kind);
	if (!t) {
		t = progressThrottle<DownloadEvent>(
			(p) => {
				const prev = separationProgress.get().downloadProgress[p.stemKind]?.percent;
				separationProgress.setDownloadProgress(p.stemKind, p);
				if (crossedTen(prev, p.percent)) console.info(`${TAG} download ${p.stemKind} ${Math.round(p.percent)} %`);
			},
			(p) => p.totalBytes > 0 && p.bytesReceived >= p.totalBytes
		);
		downloads.set(kind, t);
	}
	return t;
}

/** The three progress events, registered once for the application's life. */
export function listenToProgressEvents(): void {
	if (listening) return;
	listening = true;
	void listen<{ percent: number }>('separation://extract-progress', (e) => {
		const s = separationProgress.get();
		if (s.isLaunching && !s.currentJob && s.launchPhase === 'extracting') separationProgress.setExtractionPercent(e.payload.percent);
	});
	void listen<UploadEvent>('separation://upload-progress', (e) => uploads.push(e.payload));
	void listen<DownloadEvent>('separation://download-progress', (e) => downloadThrottle(String(e.payload.stemKind)).push(e.payload));
}

/** Forgets an event held for its window's end: the upload's, or one stem kind's download. */
export function dropHeldProgress(which: 'upload' | string): void {
	if (which === 'upload') uploads.drop();
	else downloads.get(which)?.drop();
}

