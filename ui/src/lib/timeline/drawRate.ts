// The frame rate the band draws at while playing, which the editor's stutter sampler reads back as
// the timeline rate.
let bandFps = 0;

/** What the band drew during the last second of playback (0 once it stops). */
export function reportBandDrawRate(fps: number): void {
	bandFps = Number.isFinite(fps) && fps > 0 ? fps : 0;
}

/** Frames per second the band drew during the last second of playback (0 while stopped). */
export const bandDrawRate = (): number => bandFps;
