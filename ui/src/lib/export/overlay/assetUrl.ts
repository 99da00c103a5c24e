/** The asset-protocol address of a local file, as the media elements read it. */
export function assetUrl(path: string): string {
	return `velmaris-asset://localhost/${encodeURIComponent(path)}`;
}
