// Timecodes read and written in the open project's rate and offset.
import { formatTimecode, parseTimecode, projectFps, projectOffset } from '../document/timecode';
import { getProject } from './editCore';

export function formatProjectTimecode(seconds: number): string {
	const doc = getProject();
	if (!doc) return formatTimecode(seconds, 0, 25);
	return formatTimecode(seconds, projectOffset(doc), projectFps(doc));
}

export function parseProjectTimecode(text: string): number {
	const doc = getProject();
	if (!doc) return parseTimecode(text, 0, 25);
	return parseTimecode(text, projectOffset(doc), projectFps(doc));
}
