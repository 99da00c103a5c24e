// The cloud media client plugged into the rest of the interface: the store's media preparation;
// the room's media signal; playback's and the waveforms' cloud ports; the band's cloud
// waveforms; shot detection's online stream; the export's media preparation and its source
// dialog; the presentation links' places; the editor's backfill at opening; the job tray; and
// the sign-out.
import { derived, get } from 'svelte/store';
import { setBandPorts } from '../band/ports';
import { registerEditorSlot } from '../editor/slots';
import { setExportSourcePorts } from '../export/job/exportSource';
import { setPresentationLinkPorts } from '../export/job/presentationLink';
import { shotDetectionPorts } from '../panels/shotDetection/shotDetection';
import { setPlaybackCloudPorts } from '../playback/cloudPorts';
import { setWaveformSourcePorts } from '../playback/waveformSource';
import { setAudioJobPorts } from '../audio-jobs/ports';
import { registerJobSource } from '../shell/jobSources';
import type { StatusEntry } from '../shell/jobTray';
import { registerLazySlot } from '../shell/lazySlots';
import { setShellPorts, shellPorts } from '../shell/ports';
import { currentUser } from '../shell/session';
import { appPreferences, forgetLocalOriginal, getVideoSource } from '../state/preferences';
import { setStorePorts } from '../state/ports';
import { registerProjectReset } from '../state/projectResets';
import { currentProject } from '../state/projectStores';
import { appDataDir } from '../desktop/paths';
import { cloudStreamReload } from '../playback/cloudPorts';
import { resolveCloudMediaForPlayback } from '../playback/cloudMedia';
import { projectVideo } from '../playback/projectVideo';
import { dropCloudStream, sharedVideoIsCloudStream } from '../playback/sharedVideo';
import { videoLoader } from '../playback/videoLoader';
import { cloudBaseUrl, getCloudProject, mergeCloudMediaFields } from '../cloud/cloudClient';
import { CloudVideoLoader } from '../cloud/cloudVideoLoader';
import * as cloud from '../cloud/cloudSync';
import { setRoomHandlers } from '../cloud/collabRoom';
import { cloudMedia, fetchCloudStemRenditions, fetchMediaStatus, kickCloudMedia, onlineMediaAddress, raiseMediaSignal, requestCloudStreamReload, resetCloudMedia, resolveCloudVideoStreamForAnalysis } from '../cloud/cloudMedia';
import { prepareExportMedia } from '../cloud/exportMediaPrep';
import { backfillCloudThumbnail, backfillCloudWaveformOnOpen, downloadCloudWaveform, ensureCloudVoiceWaveform, resetThumbnailChecks } from '../cloud/cloudThumbnailsWaveforms';
import { isPublishing } from '../cloud/publication';
import { openPresentationLinkDialog, presentationLinkRequest } from '../cloud/presentationLinkPorts';
import PresentationLinkDialog from '../cloud/components/PresentationLinkDialog.svelte';

const signedIn = () => !!get(currentUser);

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
	setExportSourcePorts({ prepare: (project, o) => prepareExportMedia(project, o) });
	registerLazySlot('export-media-source-chooser', () => import('../cloud/components/ExportMediaSourceChooser.svelte'));
}

function connectPresentationLinks(): void {
	setPresentationLinkPorts({
		available: signedIn,
		publishing: isPublishing,
		open: openPresentationLinkDialog,
		dialogOpen: () => get(presentationLinkRequest) !== null
	});
	registerLazySlot('presentation-link-toast', () => import('../cloud/components/PresentationLinkSlot.svelte'));
	registerEditorSlot('presentation-link-dialog', () => import('../cloud/components/PresentationLinkDialog.svelte'));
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
