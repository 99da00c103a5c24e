// The cloud media client plugged into the rest of the interface: the media preparation after
// promotion, a video change or a separation; the room's media signal; playback's and the
// waveforms' cloud ports; the band's cloud waveforms; shot detection's online stream; the
// export's media preparation and its source dialog; the library's thumbnails and presentation
// links; the editor's backfill at opening; the job tray; and the sign-out.
import { derived, get } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { invoke } from '../ipc';
import { openFile } from '../desktop/dialogs';
import { resolveDirectory } from '../desktop/paths';
import { setBandPorts } from '../band/ports';
import { readSidebarWidth } from '../band/geometry';
import { registerEditorSlot } from '../editor/slots';
import { setExportSourcePorts } from '../export/job/exportSource';
import { setPresentationLinkPorts } from '../export/job/presentationLink';
import { isExportBusy } from '../export/job/background';
import { globalExportSettings, lockExportAppearance, resolveProjectRange, unlockExportAppearance } from '../export/exportSettings';
import { runVideoExport } from '../export/engine/videoExport';
import { getVideoCaptureSurface } from '../export/engine/captureSurface';
import RangePicker from '../export/dialog/RangePicker.svelte';
import { bumpThumbnailRefresh, setHomePorts } from '../home/ports';
import { shotDetectionPorts } from '../panels/shotDetection/shotDetection';
import { setPlaybackCloudPorts } from '../playback/cloudPorts';
import { projectWithLocalStemPaths, resolveLocalStemPath, setWaveformSourcePorts } from '../playback/waveformSource';
import { setAudioJobPorts } from '../audio-jobs/ports';
import { registerJobSource } from '../shell/jobSources';
import type { StatusEntry } from '../shell/jobTray';
import { registerLazySlot } from '../shell/lazySlots';
import { showNotice } from '../shell/notices';
import { setShellPorts, shellPorts } from '../shell/ports';
import { currentUser } from '../shell/session';
import { appPreferences, forgetLocalOriginal, getVideoSource, setLocalOriginal } from '../state/preferences';
import { setStorePorts } from '../state/ports';
import { registerProjectReset } from '../state/projectResets';
import { currentProject } from '../state/projectStores';
import { fileService } from '../state/fileService';
import { projectsDatabase } from '../state/projectsDatabase';
import { appDataDir } from '../desktop/paths';
import { cloudStreamReload } from '../playback/cloudPorts';
import { resolveCloudMediaForPlayback } from '../playback/cloudMedia';
import { projectVideo } from '../playback/projectVideo';
import { dropCloudStream, sharedVideoIsCloudStream } from '../playback/sharedVideo';
import { videoLoader } from '../playback/videoLoader';
import { cloudBaseUrl, getCloudProject, mergeCloudMediaFields } from '../cloud/cloudClient';
import { CloudVideoLoader } from './cloudVideoLoader';
import * as cloud from '../cloud/cloudSync';
import { setRoomHandlers } from '../cloud/collabRoom';
import {
	cloudMedia,
	fetchCloudStemRenditions,
	fetchMediaStatus,
	kickCloudMedia,
	onlineMediaAddress,
	raiseMediaSignal,
	requestCloudStreamReload,
	resetCloudMedia,
	resolveCloudVideoStreamForAnalysis,
	setCloudMediaDeps
} from '../cloud/cloudMedia';
import { prepareExportMedia, setExportMediaDeps } from '../cloud/exportMediaPrep';
import {
	backfillCloudThumbnail,
	backfillCloudWaveformOnOpen,
	downloadCloudThumbnail,
	downloadCloudWaveform,
	downloadMissingThumbnails,
	ensureCloudVoiceWaveform,
	ensureCloudWaveform,
	refreshCloudThumbnail,
	resetThumbnailChecks,
	setThumbnailWaveformDeps,
	uploadCloudThumbnail,
	uploadCloudWaveform
} from '../cloud/cloudThumbnailsWaveforms';
import { isPublishing, setPublicationDeps } from '../cloud/publication';
import { scopeFromExport } from '../cloud/shares';
import { openPresentationLinkDialog, presentationLinkRequest, setPresentationLinkDialogPorts } from '../cloud/presentationLinkPorts';
import PresentationLinkDialog from '../cloud/components/PresentationLinkDialog.svelte';

const VIDEO_FILTER = [{ name: 'Vidéo', extensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'mxf', 'm4v', 'ts'] }];
const TEMP_DIRECTORY = 12;

const row = (id: string) => projectsDatabase.getProjectById(id);
const signedIn = () => !!get(currentUser);

/** The project to prepare when only its id is known (after a promotion): the open one, else its working copy. */
async function documentOf(projectId: string): Promise<ProjectDocument | null> {
	const open = get(currentProject);
	if (open?.metadata.id === projectId) return open;
	const r = await row(projectId);
	const path = r?.appDataPath || r?.path;
	return path ? fileService.loadProjectFromFile(path) : null;
}

/** The media preparation of a project known by its id; failures are only logged. */
export function kickCloudMediaById(projectId: string): void {
	void documentOf(projectId)
		.then((doc) => doc && kickCloudMedia(doc))
		.catch((err) => console.warn('[cloud-media] préparation après promotion impossible:', err));
}

/** The open project's cloud media as the job tray shows it. */
const cloudMediaEntry = derived([cloudMedia, currentProject], ([$media, $doc]): StatusEntry | null => {
	const e = $doc ? $media.byId[$doc.metadata.id] : undefined;
	if (!e) return null;
	if (e.status === 'preparing' && (e.phase === 'generating' || e.phase === 'uploading'))
		return { id: 'cloud-media', label: e.phase === 'generating' ? 'Génération des médias' : 'Envoi des médias', progress: Math.round(e.percent), tone: 'progress', active: true };
	if (e.status === 'failed') return { id: 'cloud-media', label: 'Échec des médias en ligne', progress: null, tone: 'error', active: false };
	return null;
});

function connectMediaClient(): void {
	setCloudMediaDeps({
		row,
		openDocument: () => get(currentProject),
		pushPrivateNow: (doc) => cloud.pushPrivateNow(doc),
		mediaFoundReady: (doc, status) => {
			void ensureCloudWaveform(doc, status);
			void backfillCloudThumbnail(doc);
		},
		mediaUploaded: (doc, key) => {
			void uploadCloudWaveform(doc, key);
			void uploadCloudThumbnail(doc.metadata.id, key);
		}
	});
	setStorePorts({ collaboration: { kickCloudMedia: (doc) => void kickCloudMedia(doc) } });
	setRoomHandlers({ media: (projectId, key) => raiseMediaSignal(projectId, key) });
	setWaveformSourcePorts({
		cloudMember: (id) => {
			const role = get(cloud.cloudSync).roleById[id];
			return role === 'editor' || role === 'viewer';
		},
		isCloudProjectDurable: (id) => cloud.isCloudProjectDurable(id),
		fetchMediaStatus
	});
	setPlaybackCloudPorts({
		cloudMediaBundle: fetchCloudStemRenditions,
		serviceBaseUrl: () => cloudBaseUrl(),
		retryCloudStream: requestCloudStreamReload
	});
	shotDetectionPorts.resolveCloudVideoStreamForAnalysis = resolveCloudVideoStreamForAnalysis;
	registerJobSource('cloud-media', cloudMediaEntry);
}

function connectThumbnailsAndWaveforms(): void {
	setThumbnailWaveformDeps({ row, isCloudProjectDurable: (id) => cloud.isCloudProjectDurable(id), thumbnailChanged: bumpThumbnailRefresh });
	setBandPorts({ cloudWaveform: { downloadCloudWaveform } });
	setAudioJobPorts({ ensureCloudVoiceWaveform: (doc, o) => void ensureCloudVoiceWaveform(doc, o) });
	// At opening of a cloud project: its waveforms and thumbnail are backfilled (best effort).
	registerProjectReset((shown) => {
		if (!shown) return;
		void cloud.isCloudProjectDurable(shown.metadata.id).then((isCloud) => {
			if (!isCloud) return;
			void backfillCloudWaveformOnOpen(shown).catch((err) => console.warn('[cloud-waveform] backfill à l’ouverture échoué (best-effort):', err));
			void backfillCloudThumbnail(shown);
		});
	});
}

function connectExports(): void {
	setExportMediaDeps({
		localStems: projectWithLocalStemPaths,
		stemHere: async (doc, id) => (await resolveLocalStemPath(doc, id)) !== null,
		isCloud: (id) => cloud.isCloud(id),
		isCloudProjectDurable: (id) => cloud.isCloudProjectDurable(id),
		pickVideo: (defaultPath) => openFile({ ...(defaultPath ? { defaultPath } : {}), filters: VIDEO_FILTER }),
		defaultMediaFolder: () => get(appPreferences).defaultMediaDir ?? undefined,
		rememberOriginal: (id, path, source) => void setLocalOriginal(id, path, source),
		probe: (path) => invoke('proxy_probe_video', { sourcePath: path }),
		notify: (message, kind, ms) => void showNotice(message, kind, ms)
	});
	setExportSourcePorts({ prepare: (project, o) => prepareExportMedia(project, o) });
	registerLazySlot('export-media-source-chooser', () => import('../cloud/components/ExportMediaSourceChooser.svelte'));
}

function projectLength(doc: ProjectDocument): number {
	return Math.max(doc.timeline?.totalDuration ?? 0, doc.video?.source?.duration ?? 0);
}

function connectPresentationLinks(): void {
	setPublicationDeps({
		videoExportRunning: () => isExportBusy() && !isPublishing(),
		sidebarWidth: () => readSidebarWidth(),
		lockAppearance: (width) => lockExportAppearance(width),
		unlockAppearance: unlockExportAppearance,
		exportSettings: () => {
			const s = get(globalExportSettings);
			return { format: s.appearance.previewVideoFormat, options: s.lastUsed.options as unknown as Record<string, unknown> };
		},
		runVideoExport: (o) => runVideoExport(o),
		localStems: projectWithLocalStemPaths,
		tempDir: () => resolveDirectory(TEMP_DIRECTORY),
		// Made exclusively and private: a folder already there fails the publication.
		makeFolderExclusive: async (path) => void (await invoke('plugin:fs|mkdir', { path, options: { recursive: false, mode: 0o700 } }))
	});
	setPresentationLinkDialogPorts({
		signedIn,
		savedRange: (doc) => resolveProjectRange(doc.metadata.id, projectLength(doc), doc.video?.source?.fps || 25),
		exportedScope: (doc) => {
			const o = get(globalExportSettings).lastUsed.options as unknown as Record<string, unknown>;
			const range = resolveProjectRange(doc.metadata.id, projectLength(doc), doc.video?.source?.fps || 25);
			return scopeFromExport({ exportMode: o.exportMode as string, selectedLoopIds: o.selectedLoopIds as string[], inPoint: range.startSec, outPoint: range.endSec }, doc);
		},
		captureSurface: (doc) => getVideoCaptureSurface(doc),
		prepareMedia: (doc) => prepareExportMedia(doc, { onError: (m) => void showNotice(m, 'error', 6000) }),
		rangePicker: RangePicker
	});
	setPresentationLinkPorts({
		available: signedIn,
		publishing: isPublishing,
		open: openPresentationLinkDialog,
		dialogOpen: () => get(presentationLinkRequest) !== null
	});
	registerLazySlot('presentation-link-toast', () => import('../cloud/components/PresentationLinkSlot.svelte'));
	registerEditorSlot('presentation-link-dialog', () => import('../cloud/components/PresentationLinkDialog.svelte'));
	setHomePorts({
		cloud: {
			catchUpThumbnails: downloadMissingThumbnails,
			uploadCloudThumbnailIfOwner: refreshCloudThumbnail,
			downloadCloudThumbnail,
			publicShareDialog: PresentationLinkDialog
		}
	});
}

function connectSignOut(): void {
	const previous = shellPorts.cloud.clearAccountState;
	setShellPorts({
		cloud: {
			clearAccountState: () => {
				previous();
				resetCloudMedia();
				resetThumbnailChecks();
			}
		}
	});
}

/** The editor's video of a cloud project: stream or local original, banners, signals, reloads. */
export const cloudVideo = new CloudVideoLoader({
	resolve: (doc, preference) => resolveCloudMediaForPlayback(doc, preference),
	preference: getVideoSource,
	fetchStatus: fetchMediaStatus,
	streamAddress: (id, base, key) => onlineMediaAddress(base || cloudBaseUrl(), id, key, 'master.m3u8'),
	playStream: (doc, address) => videoLoader.playCloudStream(doc, address),
	clearVideo: () => {
		projectVideo.forget();
		dropCloudStream();
	},
	showLocal: (id, path) => projectVideo.show(id, path),
	isStreaming: () => get(sharedVideoIsCloudStream),
	isOwner: (id) => cloud.isProjectOwner(id),
	forgetLocalOriginal: (id) => void forgetLocalOriginal(id, true),
	refreshMediaFields: async (id) => {
		const server = await getCloudProject(id, appDataDir);
		const doc = get(currentProject);
		if (doc?.metadata.id === id) currentProject.set(mergeCloudMediaFields(doc, server.document, true));
	},
	currentDocument: () => get(currentProject),
	now: () => Date.now(),
	log: console
});

function connectCloudVideo(): void {
	let shownId: string | null = null;
	let seenSignal = 0;
	let seenPreference: string | null = null;
	const isCloudShown = () => !!shownId && cloud.isCloud(shownId);
	currentProject.subscribe((doc) => {
		const id = doc?.metadata.id ?? null;
		if (id !== shownId) {
			shownId = id;
			seenSignal = id ? (get(cloudMedia).signalById[id]?.seq ?? 0) : 0;
			seenPreference = id ? getVideoSource(id) : null;
		}
		cloudVideo.shown(id && cloud.isCloud(id) ? doc : null);
	});
	appPreferences.subscribe(() => {
		if (!shownId) return;
		const preference = getVideoSource(shownId);
		if (preference === seenPreference) return;
		seenPreference = preference;
		if (isCloudShown()) cloudVideo.retry();
	});
	cloudMedia.subscribe((m) => {
		const signal = shownId ? m.signalById[shownId] : undefined;
		if (!shownId || !signal || signal.seq <= seenSignal) return;
		seenSignal = signal.seq;
		if (isCloudShown()) void cloudVideo.signal(shownId);
	});
	let seenReload = get(cloudStreamReload).seq;
	cloudStreamReload.subscribe((r) => {
		if (r.seq === seenReload) return;
		seenReload = r.seq;
		if (isCloudShown()) cloudVideo.streamLost();
	});
	registerEditorSlot('cloud-media-banner', () => import('./components/CloudMediaBanner.svelte'));
}

let connected = false;

export function connectCloudMedia(): void {
	if (connected) return;
	connected = true;
	connectMediaClient();
	connectThumbnailsAndWaveforms();
	connectExports();
	connectPresentationLinks();
	connectSignOut();
	connectCloudVideo();
}
