// Addresses of local files on the loopback media server, and the local paths of media that other
// modules derive from a document (clip names, downloaded cloud files). Plain functions: the media
// server base address is asked once and kept for the life of the page.
import { invoke } from '../ipc';
import { fileNameComponent, isSafeIdComponent } from '../text';

let baseAddress: string | null = null;
let basePromise: Promise<string> | null = null;

/** The media server's base address ("http://127.0.0.1:{port}/{secret}"), asked once and kept. */
export function getMediaServerUrl(): Promise<string> {
	if (baseAddress !== null) return Promise.resolve(baseAddress);
	if (!basePromise) {
		basePromise = invoke<string>('get_media_server_url').then(
			(url) => {
				baseAddress = url;
				return url;
			},
			(err) => {
				basePromise = null;
				throw err;
			}
		);
	}
	return basePromise;
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	/** Forgets the kept base address. */
	reset(): void {
		baseAddress = null;
		basePromise = null;
	}
};

function encodedPath(path: string): string {
	// A backslash is an ordinary character of a Linux file name: it is encoded, not turned into a slash.
	const rooted = path.startsWith('/') ? path : `/${path}`;
	// The server percent-decodes the path once: every segment is encoded so that "%", "#", "?"
	// and spaces in a folder name reach it as written instead of naming another file.
	return rooted
		.split('/')
		.map((segment) => encodeURIComponent(segment))
		.join('/');
}

/**
 * Address of a file on the media server: the base followed by the file's path, a leading slash
 * added, each segment percent-encoded.
 */
export function mediaServerFileUrl(path: string, base: string): string {
	return base.replace(/\/+$/, '') + encodedPath(path);
}

/** Address of a user file; empty until the media server's base address is known. */
export function mediaUrlForPath(path: string): string {
	if (!path || baseAddress === null) return '';
	return mediaServerFileUrl(path, baseAddress);
}

/** Same as `mediaUrlForPath`, waiting for the base address when needed. */
export async function mediaUrlForPathAsync(path: string): Promise<string> {
	return mediaServerFileUrl(path, await getMediaServerUrl());
}

/** The project id rule shared with the back end (`isSafeIdComponent`). */
export const isValidProjectId = (id: string): boolean => isSafeIdComponent(id);

/**
 * Relative path (under the application data folder) of a downloaded cloud media file:
 * "media/{projectId}/{id}/{name}". The project id and the media id must pass the id rule and only
 * the name's last component is kept, so a cloud name holding "/" or ".." stays in its folder.
 */
export function cloudMediaLocalPath(projectId: string, mediaId: string, fileName: string): string | null {
	if (!isValidProjectId(projectId)) return null;
	if (!mediaId || /[/\\]/.test(mediaId) || mediaId.includes('..')) return null;
	const name = fileNameComponent(fileName);
	if (name === null) return null;
	return `media/${projectId}/${mediaId}/${name}`;
}
