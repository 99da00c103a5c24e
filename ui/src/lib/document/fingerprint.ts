import type { Phrase, Segment } from './types';

/**
 * Fingerprint of a source phrase as an adaptation link remembers it: the
 * compact JSON of its text, role, times and segments.
 */
export function phraseFingerprint(p: Pick<Phrase, 'text' | 'roleId' | 'startTime' | 'endTime' | 'segments'>): string {
	const segs = (Array.isArray(p.segments) ? p.segments : []).map((s: Segment) => [
		s.text,
		s.startTime,
		s.endTime,
		s.runs ?? null,
		s.bold === true,
		s.italic === true,
		s.underline === true
	]);
	return JSON.stringify([p.text, p.roleId ?? null, p.startTime, p.endTime, segs]);
}
