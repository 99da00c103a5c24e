// Card thumbnails: the placeholder's hue and initials, the macOS protected-folder rule, and the
// in-memory cache of URLs already shown, valid for one video path and one refresh count.

export function thumbnailHue(name: string): number {
	let h = 5381;
	for (let i = 0; i < name.length; i++) h = (Math.imul(h, 33) + name.charCodeAt(i)) | 0;
	return Math.abs(h) % 360;
}

export function initialsOf(name: string): string {
	const words = name.trim().split(/\s+/).filter(Boolean);
	if (words.length === 0) return '?';
	if (words.length === 1) return [...words[0]].slice(0, 2).join('').toUpperCase();
	return ([...words[0]][0] + [...words[1]][0]).toUpperCase();
}

const trimSlashes = (p: string) => p.replace(/\/+$/, '') || '/';
const under = (path: string, folder: string) => {
	const p = trimSlashes(path);
	const f = trimSlashes(folder);
	return p === f || p.startsWith(f === '/' ? '/' : `${f}/`);
};

/** Only on macOS: folders the system guards, read only from the cache. */
export function isProtectedPath(path: string, home: string, platform: string): boolean {
	if (platform !== 'macos' || !path) return false;
	if (under(path, '/Volumes')) return true;
	if (!home) return false;
	const h = trimSlashes(home);
	return ['Desktop', 'Documents', 'Downloads', 'Library/Mobile Documents'].some((f) => under(path, `${h}/${f}`));
}

interface CachedThumbnail {
	videoPath: string;
	refresh: number;
	src: string;
}

const cache = new Map<string, CachedThumbnail>();

export const thumbnailSrcCache = {
	remember(id: string, entry: CachedThumbnail): void {
		cache.set(id, entry);
	},
	get(id: string, videoPath: string, refresh: number): string | null {
		const e = cache.get(id);
		return e && e.videoPath === videoPath && e.refresh === refresh ? e.src : null;
	},
	forget(id: string): void {
		cache.delete(id);
	},
	clear(): void {
		cache.clear();
	}
};

export const rememberThumbnail = thumbnailSrcCache.remember;
export const cachedThumbnail = thumbnailSrcCache.get;
export const forgetThumbnail = thumbnailSrcCache.forget;
