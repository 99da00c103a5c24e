// Which audio a timeline waveform describes, where that audio is on this computer, and the
// identity under which its peaks are cached; also the local copies of a project's video and stems.
import { get } from 'svelte/store';
import type { AudioStem, ProjectDocument } from '../document/types';
import { desktopFs } from '../desktop/fs';
import { appDataDir } from '../desktop/paths';
import { appPreferences } from '../state/preferences';
import { isValidProjectId } from './mediaUrls';
import { fileNameComponent } from '../text';

export const MEDIA_UNAVAILABLE_MESSAGE =
	"La vidéo d'origine n'est pas disponible sur cet ordinateur. Localisez-la pour utiliser cette fonction.";

export interface WaveformLoadSource {
	id: string;
	kind: 'mix' | 'voice';
	analyze?: { sourcePath: string; secondarySourcePath?: string };
}

export interface MediaStatus {
	status: string;
	shareMediaKey?: string | null;
	streamBaseUrl?: string | null;
}

/** What this module needs of the file system, the preferences and the cloud projects client. */
export interface WaveformSourcePorts {
	exists(path: string): Promise<boolean>;
	appDataDir(): Promise<string>;
	/** The video the user located for a project, for the given document path. */
	locatedOriginal(projectId: string, documentPath: string | null): string | null;
	/** True for a cloud project opened as editor or viewer (its document path is someone else's). */
	cloudMember(projectId: string): boolean;
	isCloudProjectDurable(projectId: string): Promise<boolean>;
	fetchMediaStatus(projectId: string): Promise<MediaStatus>;
}

function located(projectId: string, documentPath: string | null): string | null {
	const p = get(appPreferences);
	const path = p.localOriginalByProject?.[projectId];
	const stored = p.localOriginalSourceByProject?.[projectId];
	if (!path) return null;
	if (documentPath && stored !== undefined && stored !== documentPath) return null;
	return path;
}

export const waveformSourcePorts: WaveformSourcePorts = {
	exists: (path) => desktopFs.exists(path),
	appDataDir,
	locatedOriginal: located,
	cloudMember: () => false,
	isCloudProjectDurable: async () => false,
	fetchMediaStatus: () => Promise.reject(new Error('Projets en ligne indisponibles.'))
};

/** Plugs the cloud projects client in (its own module fills it when it lands). */
export function setWaveformSourcePorts(next: Partial<WaveformSourcePorts>): void {
	Object.assign(waveformSourcePorts, next);
}

const exists = (path: string | null | undefined) =>
	path ? waveformSourcePorts.exists(path).catch(() => false) : Promise.resolve(false);

async function inAppData(relative: string): Promise<string> {
	const base = (await waveformSourcePorts.appDataDir()).replace(/\/+$/, '');
	return `${base}/${relative}`;
}

export async function resolveLocalOriginalPath(project: ProjectDocument | null | undefined): Promise<string | null> {
	if (!project) return null;
	const id = project.metadata?.id;
	const docPath = project.video?.source?.path || null;
	const mine = waveformSourcePorts.locatedOriginal(id, docPath);
	if (mine && (await exists(mine))) return mine;
	if (docPath && !waveformSourcePorts.cloudMember(id) && (await exists(docPath))) return docPath;
	if (docPath && project.video?.source?.clip && isValidProjectId(id)) {
		const name = fileNameComponent(docPath);
		if (name) {
			const clip = await inAppData(`media/clips/${id}/${name}`);
			if (await exists(clip)) return clip;
		}
	}
	return null;
}

export async function resolveLocalStemPath(project: ProjectDocument | null | undefined, stemId: string): Promise<string | null> {
	if (!project) return null;
	const stem = project.audio?.stems?.find((s) => s.id === stemId);
	if (!stem?.filePath) return null;
	if (await exists(stem.filePath)) return stem.filePath;
	const id = project.metadata?.id ?? '';
	if (!isValidProjectId(id)) return null;
	const name = fileNameComponent(stem.filePath);
	if (!name) return null;
	const copy = await inAppData(`media/stems/${id}/${name}`);
	return (await exists(copy)) ? copy : null;
}

export async function resolveStemForLocalPlayback(
	project: ProjectDocument | null | undefined,
	stemId: string,
	fallback: () => Promise<string | null>
): Promise<string | null> {
	const found = await resolveLocalStemPath(project, stemId);
	if (found) return found;
	const picked = await fallback();
	return picked && (await exists(picked)) ? picked : null;
}

export async function projectWithLocalStemPaths(project: ProjectDocument): Promise<ProjectDocument> {
	const stems = project.audio?.stems ?? [];
	const resolved = await Promise.all(
		stems.map(async (s) => (s.kind !== 'original' && s.status === 'ready' && s.filePath ? resolveLocalStemPath(project, s.id) : null))
	);
	let changed = false;
	const next: AudioStem[] = stems.map((s, i) => {
		const path = resolved[i];
		if (!path || path === s.filePath) return s;
		changed = true;
		return { ...s, filePath: path };
	});
	return changed ? { ...project, audio: { ...project.audio, stems: next } } : project;
}

async function firstResolvedStem(project: ProjectDocument, kind: string): Promise<{ stem: AudioStem; path: string } | null> {
	for (const stem of project.audio?.stems ?? []) {
		if (stem.kind !== kind || stem.status !== 'ready' || !stem.filePath) continue;
		const path = await resolveLocalStemPath(project, stem.id);
		if (path) return { stem, path };
	}
	return null;
}

async function readyShareKey(projectId: string): Promise<string | null> {
	try {
		const s = await waveformSourcePorts.fetchMediaStatus(projectId);
		return s.status === 'ready' && s.shareMediaKey ? s.shareMediaKey : null;
	} catch {
		return null;
	}
}

export async function resolveWaveformLoadSource(
	project: ProjectDocument | null | undefined,
	kind: 'mix' | 'voice'
): Promise<WaveformLoadSource | null> {
	if (!project) return null;
	const id = project.metadata.id;
	if (kind === 'voice') {
		const [voice, instrumental, original] = await Promise.all([
			firstResolvedStem(project, 'voice'),
			firstResolvedStem(project, 'instrumental'),
			resolveLocalOriginalPath(project)
		]);
		const cloud = await waveformSourcePorts.isCloudProjectDurable(id).catch(() => false);
		if (voice) return { id: voice.path, kind: 'voice', analyze: { sourcePath: voice.path } };
		if (original && instrumental) {
			return {
				id: `derived:${original}|${instrumental.stem.id}`,
				kind: 'voice',
				analyze: { sourcePath: original, secondarySourcePath: instrumental.path }
			};
		}
		if (cloud) {
			const key = await readyShareKey(id);
			if (key) return { id: `cloud-voice:${key}`, kind: 'voice' };
		}
		return mixSource(project, original, cloud);
	}
	return mixSource(project, await resolveLocalOriginalPath(project), null);
}

async function mixSource(project: ProjectDocument, original: string | null, cloudKnown: boolean | null): Promise<WaveformLoadSource | null> {
	if (original) return { id: original, kind: 'mix', analyze: { sourcePath: original } };
	const id = project.metadata.id;
	const cloud = cloudKnown ?? (await waveformSourcePorts.isCloudProjectDurable(id).catch(() => false));
	if (!cloud) return null;
	const key = await readyShareKey(id);
	return key ? { id: `cloud:${key}`, kind: 'mix' } : null;
}
