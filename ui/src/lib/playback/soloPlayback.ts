// A preview that starts playing silences any take heard alone. The dubbing workspace registers
// how to stop its take, so the players of other modules need not know it.
const stoppers = new Set<() => void>();

export function registerSoloStopper(stop: () => void): () => void {
	stoppers.add(stop);
	return () => stoppers.delete(stop);
}

export function stopSoloPlayback(): void {
	for (const stop of [...stoppers]) stop();
}
